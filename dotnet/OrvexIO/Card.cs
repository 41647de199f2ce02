using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace OrvexIO
{
    /// <summary>
    /// A registered card. Registration happens in the constructor; <see cref="Dispose"/>
    /// releases the card (use it in a <c>using</c> block). Every failing call throws
    /// <see cref="OrvexException"/>. Like the library, a Card is not thread-safe: calls for
    /// one card come from one thread at a time.
    /// </summary>
    public sealed class Card : IDisposable
    {
        readonly Dictionary<int, InterruptCallback> callbacks = new Dictionary<int, InterruptCallback>();
        Acquisition running;
        bool open;

        public Card(CardType type, ushort board = 0)
        {
            short result = NativeMethods.Register_Card((ushort)type, board);
            if (result < 0) throw new OrvexException(result, "Register_Card");
            Handle = (ushort)result;
            Type = type;
            Board = board;
            open = true;
        }

        public ushort Handle { get; private set; }
        public CardType Type { get; private set; }
        public ushort Board { get; private set; }

        /// <summary>Analog-input samples are 32-bit words on these card types, 16-bit otherwise.</summary>
        public bool WideSamples
        {
            get { return Catalog.WideSamples(Type); }
        }

        /// <summary>Raised on a library thread for every INT1 signal while INT1 is on.</summary>
        public event EventHandler Int1;
        /// <summary>Raised on a library thread for every INT2 signal while INT2 is on.</summary>
        public event EventHandler Int2;

        /// <summary>Releases the card: stops its notification threads, closes its handles.</summary>
        public void Dispose()
        {
            if (!open) return;
            open = false;
            short status = NativeMethods.Release_Card(Handle);
            // Release stopped the threads: now the delegates and pinned buffers may go.
            callbacks.Clear();
            if (running != null) running.Unpin();
            running = null;
            GC.SuppressFinalize(this);
            OrvexException.Check(status, "Release_Card");
        }

        ~Card()
        {
            if (open) NativeMethods.Release_Card(Handle);
        }

        // ---- analog input ----

        public double ReadVolts(ushort channel, InputRange range)
        {
            double volts;
            OrvexException.Check(NativeMethods.AI_VReadChannel(Handle, channel, (ushort)range, out volts),
                                 "AI_VReadChannel");
            return volts;
        }

        public ushort ReadRaw(ushort channel, InputRange range)
        {
            ushort value;
            OrvexException.Check(NativeMethods.AI_ReadChannel(Handle, channel, (ushort)range, out value),
                                 "AI_ReadChannel");
            return value;
        }

        /// <summary>Raw codes (ushort[] or, on wide cards, uint[]) to volts.</summary>
        public double[] Scale(InputRange range, Array raw)
        {
            var volts = new double[raw.Length];
            ScaleInto(range, raw, volts);
            return volts;
        }

        void ScaleInto(InputRange range, Array raw, Array volts)
        {
            CheckWidth(raw);
            GCHandle source = GCHandle.Alloc(raw, GCHandleType.Pinned);
            GCHandle target = GCHandle.Alloc(volts, GCHandleType.Pinned);
            try
            {
                OrvexException.Check(NativeMethods.AI_ContVScale(Handle, (ushort)range,
                                         source.AddrOfPinnedObject(), target.AddrOfPinnedObject(),
                                         raw.Length), "AI_ContVScale");
            }
            finally
            {
                source.Free();
                target.Free();
            }
        }

        void CheckWidth(Array raw)
        {
            Type expected = WideSamples ? typeof(uint) : typeof(ushort);
            if (raw.GetType().GetElementType() != expected)
                throw new ArgumentException(string.Format("{0} samples are {1}", Type, expected.Name));
        }

        Array NewRaw(int count)
        {
            return WideSamples ? (Array)new uint[count] : new ushort[count];
        }

        static ushort[] Ranges(ushort[] channels, InputRange range)
        {
            var ranges = new ushort[channels.Length];
            for (int i = 0; i < ranges.Length; ++i) ranges[i] = (ushort)range;
            return ranges;
        }

        void Start(ushort[] channels, InputRange range, IntPtr buffer, uint count, double rate, ushort mode)
        {
            if (channels.Length == 1)
                OrvexException.Check(NativeMethods.AI_ContReadChannel(Handle, channels[0], (ushort)range,
                                         buffer, count, rate, mode), "AI_ContReadChannel");
            else
                OrvexException.Check(NativeMethods.AI_ContReadMultiChannels(Handle, (ushort)channels.Length,
                                         channels, Ranges(channels, range), buffer, count, rate, mode),
                                     "AI_ContReadMultiChannels");
        }

        static uint Count(ushort[] channels, int scans)
        {
            if (channels == null || channels.Length == 0) throw new ArgumentException("no channels");
            if (scans <= 0) throw new ArgumentOutOfRangeException("scans");
            return checked((uint)(scans * channels.Length));
        }

        /// <summary>A synchronous acquisition of raw samples, scan after scan.</summary>
        public Array AcquireRaw(ushort[] channels, InputRange range, int scans, double rate)
        {
            uint count = Count(channels, scans);
            Array raw = NewRaw((int)count);
            GCHandle pin = GCHandle.Alloc(raw, GCHandleType.Pinned);
            try { Start(channels, range, pin.AddrOfPinnedObject(), count, rate, 1); }
            finally { pin.Free(); }
            return raw;
        }

        /// <summary>A synchronous acquisition in volts, shaped [scan, channel].</summary>
        public double[,] Acquire(ushort[] channels, InputRange range, int scans, double rate)
        {
            Array raw = AcquireRaw(channels, range, scans, rate);
            var volts = new double[scans, channels.Length];
            ScaleInto(range, raw, volts);
            return volts;
        }

        /// <summary>
        /// Starts an asynchronous acquisition into a buffer that stays pinned until the
        /// acquisition is cleared (or the card disposed): the library writes into it at the clear.
        /// </summary>
        public Acquisition StartAcquire(ushort[] channels, InputRange range, int scans, double rate)
        {
            uint count = Count(channels, scans);
            var acquisition = new Acquisition(this, NewRaw((int)count), channels.Length, range);
            try { Start(channels, range, acquisition.Address, count, rate, 0); }
            catch { acquisition.Unpin(); throw; }
            if (running != null) running.Unpin();  // a new start replaces the running one
            running = acquisition;
            return acquisition;
        }

        internal void Finished(Acquisition acquisition)
        {
            if (running == acquisition) running = null;
        }

        /// <summary>Double-buffered streaming; see <see cref="DoubleBufferStream"/>.</summary>
        public DoubleBufferStream Stream(ushort[] channels, InputRange range, int halfSamples, double rate)
        {
            return new DoubleBufferStream(this, channels, range, halfSamples, rate);
        }

        internal void StartStream(ushort[] channels, InputRange range, uint count, double rate)
        {
            OrvexException.Check(NativeMethods.AI_AsyncDblBufferMode(Handle, 1), "AI_AsyncDblBufferMode");
            try { Start(channels, range, IntPtr.Zero, count, rate, 0); }
            catch { NativeMethods.AI_AsyncDblBufferMode(Handle, 0); throw; }
        }

        /// <summary>A synchronous acquisition into the library's text file.</summary>
        public void AcquireToFile(string path, ushort[] channels, InputRange range, int scans, double rate,
                                  bool append = false)
        {
            uint count = Count(channels, scans);
            OrvexException.Check(NativeMethods.AI_ContReadMultiChannelsToFile(Handle, (ushort)channels.Length,
                                     channels, Ranges(channels, range), path, (byte)(append ? 1 : 0),
                                     count, rate, 1), "AI_ContReadMultiChannelsToFile");
        }

        // ---- digital ----

        public uint ReadPort(ushort port)
        {
            uint value;
            OrvexException.Check(NativeMethods.DI_ReadPort(Handle, port, out value), "DI_ReadPort");
            return value;
        }

        public ushort ReadLine(ushort port, ushort line)
        {
            ushort state;
            OrvexException.Check(NativeMethods.DI_ReadLine(Handle, port, line, out state), "DI_ReadLine");
            return state;
        }

        public void WritePort(ushort port, uint value)
        {
            OrvexException.Check(NativeMethods.DO_WritePort(Handle, port, value), "DO_WritePort");
        }

        public void WriteLine(ushort port, ushort line, ushort state)
        {
            OrvexException.Check(NativeMethods.DO_WriteLine(Handle, port, line, state), "DO_WriteLine");
        }

        public uint ReadOutputPort(ushort port)
        {
            uint value;
            OrvexException.Check(NativeMethods.DO_ReadPort(Handle, port, out value), "DO_ReadPort");
            return value;
        }

        public void PortDirection(ushort port, ushort direction)
        {
            OrvexException.Check(NativeMethods.DIO_PortConfig(Handle, port, direction), "DIO_PortConfig");
        }

        // ---- analog output ----

        public void WriteVolts(ushort channel, double volts)
        {
            OrvexException.Check(NativeMethods.AO_VWriteChannel(Handle, channel, volts), "AO_VWriteChannel");
        }

        public short VoltsToCode(ushort channel, double volts)
        {
            short code;
            OrvexException.Check(NativeMethods.AO_VScale(Handle, channel, volts, out code), "AO_VScale");
            return code;
        }

        // ---- counters ----

        public void CounterSetup(ushort counter, ushort mode, uint count, ushort option = 0)
        {
            OrvexException.Check(NativeMethods.CTR_Setup(Handle, counter, mode, count, option), "CTR_Setup");
        }

        public uint CounterRead(ushort counter)
        {
            uint value;
            OrvexException.Check(NativeMethods.CTR_Read(Handle, counter, out value), "CTR_Read");
            return value;
        }

        // ---- interrupts ----

        /// <summary>
        /// Switches INT1 or INT2 on: every signal raises <see cref="Int1"/> or <see cref="Int2"/>
        /// on a library thread. The delegate handed to the library is kept referenced by the card
        /// until the source is switched off or the card disposed, so the garbage collector
        /// cannot free it while the library may still call it.
        /// </summary>
        public void EnableInterrupt(int source, short mode = 0)
        {
            InterruptCallback callback = source == 1 ? new InterruptCallback(RaiseInt1)
                                                      : new InterruptCallback(RaiseInt2);
            Switch(source, mode, callback);
            callbacks[source] = callback;
        }

        public void DisableInterrupt(int source)
        {
            Switch(source, -1, null);
            callbacks.Remove(source);  // the thread is stopped: the delegate may go
        }

        void Switch(int source, short mode, InterruptCallback callback)
        {
            if (source == 1)
                OrvexException.Check(NativeMethods.DIO_INT1_EventMessage(Handle, mode, IntPtr.Zero, 0, callback),
                                     "DIO_INT1_EventMessage");
            else if (source == 2)
                OrvexException.Check(NativeMethods.DIO_INT2_EventMessage(Handle, mode, IntPtr.Zero, 0, callback),
                                     "DIO_INT2_EventMessage");
            else
                throw new ArgumentOutOfRangeException("source", "1 (INT1) or 2 (INT2)");
        }

        void RaiseInt1() { Raise(Int1); }
        void RaiseInt2() { Raise(Int2); }

        void Raise(EventHandler handler)
        {
            if (handler == null) return;
            try { handler(this, EventArgs.Empty); }
            catch (Exception error)
            {
                // An exception must not unwind into the library's thread: keep and report it.
                Interlocked.Increment(ref callbackErrors);
                Console.Error.WriteLine("OrvexIO: interrupt handler threw: " + error);
            }
        }

        int callbackErrors;
        /// <summary>How many interrupt handlers threw (each was reported on standard error).</summary>
        public int CallbackErrors { get { return callbackErrors; } }
    }

    /// <summary>An asynchronous acquisition: its buffer is pinned until it is cleared.</summary>
    public sealed class Acquisition
    {
        readonly Card card;
        readonly Array buffer;
        readonly int channels;
        readonly InputRange range;
        GCHandle pin;

        internal Acquisition(Card card, Array buffer, int channels, InputRange range)
        {
            this.card = card;
            this.buffer = buffer;
            this.channels = channels;
            this.range = range;
            pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
        }

        internal IntPtr Address { get { return pin.AddrOfPinnedObject(); } }

        internal void Unpin()
        {
            if (pin.IsAllocated) pin.Free();
        }

        /// <summary>Whether the driver reports the acquisition stopped, and its progress.</summary>
        public bool Check(out uint progress)
        {
            byte stopped;
            OrvexException.Check(NativeMethods.AI_AsyncCheck(card.Handle, out stopped, out progress),
                                 "AI_AsyncCheck");
            return stopped != 0;
        }

        /// <summary>Stops the acquisition; returns the delivered raw samples (whole scans only).</summary>
        public Array ClearRaw()
        {
            uint delivered;
            try
            {
                OrvexException.Check(NativeMethods.AI_AsyncClear(card.Handle, out delivered), "AI_AsyncClear");
            }
            finally
            {
                Unpin();
                card.Finished(this);
            }
            int samples = (int)Math.Min(delivered, (uint)buffer.Length);
            samples -= samples % channels;
            Array result = Array.CreateInstance(buffer.GetType().GetElementType(), samples);
            Array.Copy(buffer, result, samples);
            return result;
        }

        /// <summary>Stops the acquisition; returns the delivered samples in volts.</summary>
        public double[] Clear()
        {
            return card.Scale(range, ClearRaw());
        }
    }

    /// <summary>The samples of one half of a double-buffered stream.</summary>
    public sealed class HalfEventArgs : EventArgs
    {
        internal HalfEventArgs(int number, double[] volts) { Number = number; Volts = volts; }
        /// <summary>1 for the first half taken, then 2, 3, ...</summary>
        public int Number { get; private set; }
        /// <summary>The half in volts, scan after scan.</summary>
        public double[] Volts { get; private set; }
    }

    /// <summary>
    /// A double-buffered acquisition: <see cref="Run"/> takes halves as the driver reports them
    /// and raises <see cref="HalfReady"/> for each; <see cref="Late"/> counts the halves the
    /// loop did not take in time (from the elapsed time and the rate). Dispose stops it.
    /// </summary>
    public sealed class DoubleBufferStream : IDisposable
    {
        readonly Card card;
        readonly InputRange range;
        readonly int half;
        readonly double rate;
        readonly Array buffer;
        readonly System.Diagnostics.Stopwatch clock = new System.Diagnostics.Stopwatch();
        bool running;

        internal DoubleBufferStream(Card card, ushort[] channels, InputRange range, int halfSamples, double rate)
        {
            if (halfSamples <= 0 || halfSamples % channels.Length != 0)
                throw new ArgumentException("a half is a whole number of scans");
            this.card = card;
            this.range = range;
            half = halfSamples;
            this.rate = rate;
            buffer = card.WideSamples ? (Array)new uint[half] : new ushort[half];
            card.StartStream(channels, range, checked((uint)(2 * half)), rate);
            running = true;
            clock.Start();
        }

        public event EventHandler<HalfEventArgs> HalfReady;
        public int Taken { get; private set; }
        public int Late { get; private set; }

        /// <summary>Takes `halves` halves (or until the driver stops); returns how many.</summary>
        public int Run(int halves)
        {
            int taken = 0;
            while (running && taken < halves)
            {
                byte ready, stopped;
                OrvexException.Check(NativeMethods.AI_AsyncDblBufferHalfReady(card.Handle, out ready, out stopped),
                                     "AI_AsyncDblBufferHalfReady");
                if (ready == 0)
                {
                    if (stopped != 0) break;
                    Thread.Yield();
                    continue;
                }
                GCHandle pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
                try
                {
                    OrvexException.Check(NativeMethods.AI_AsyncDblBufferTransfer(card.Handle, pin.AddrOfPinnedObject()),
                                         "AI_AsyncDblBufferTransfer");
                }
                finally { pin.Free(); }
                ++taken;
                ++Taken;
                long due = (long)(clock.Elapsed.TotalSeconds * rate / half);
                if (due > Taken + 1) Late = Math.Max(Late, (int)(due - Taken - 1));
                var handler = HalfReady;
                if (handler != null) handler(this, new HalfEventArgs(Taken, card.Scale(range, buffer)));
            }
            return taken;
        }

        public void Dispose()
        {
            if (!running) return;
            running = false;
            uint count;
            short status = NativeMethods.AI_AsyncClear(card.Handle, out count);
            NativeMethods.AI_AsyncDblBufferMode(card.Handle, 0);
            OrvexException.Check(status, "AI_AsyncClear");
        }
    }
}
