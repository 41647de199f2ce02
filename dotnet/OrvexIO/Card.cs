using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Threading;

namespace OrvexIO
{
    /// <summary>The card's directions: the library lets different directions of one card run at once.</summary>
    internal enum Direction { AnalogInput, AnalogOutput, DigitalInput, DigitalOutput, Counters, Interrupts }

    /// <summary>
    /// A registered card. Registration happens in the constructor; <see cref="Dispose"/>
    /// releases the card (use it in a <c>using</c> block). Every failing call throws
    /// <see cref="OrvexException"/>. A Card may be used from several threads: calls of one
    /// direction (analog input, analog output, digital input, digital output, counters,
    /// interrupts) wait for each other, as the library requires, and different directions run
    /// at once. After Dispose every method throws ERR_NOT_REGISTERED, whatever card the library
    /// registers later under the same handle.
    /// </summary>
    public sealed class Card : IDisposable
    {
        // Registrations and releases share the library's table of slots: one at a time.
        static readonly object registry = new object();

        readonly Dictionary<int, Notifier> callbacks = new Dictionary<int, Notifier>();
        readonly object[] locks = new object[6];
        Acquisition running;
        volatile bool open;
        byte[] reply;  // the driver's describe reply, once asked

        public Card(CardType type, ushort board = 0)
        {
            for (int i = 0; i < locks.Length; ++i) locks[i] = new object();
            NativeLibrary.Choose();
            if (!Describer.Simulated && Environment.OSVersion.Platform == PlatformID.Win32NT)
            {
                // ORVEX-IO.dll keeps the device to itself once registered: its driver is asked first.
                try { reply = Describer.Reply(type, board); }
                catch (OrvexException) { }  // registration says what is wrong
            }
            short result;
            lock (registry) result = NativeMethods.Register_Card((ushort)type, board);
            if (result < 0) throw new OrvexException(result, "Register_Card", Hints.For("Register_Card", result, type, board, null));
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

        /// <summary>True once the card was disposed.</summary>
        public bool IsDisposed { get { return !open; } }

        /// <summary>
        /// Releases the card: stops its notification threads, closes its handles. Waits for the
        /// calls of other threads on this card to return.
        /// </summary>
        public void Dispose()
        {
            // Interrupts first, holding only their lock: a handler still running may call other
            // directions of this card, and switching off waits for it.
            lock (locks[(int)Direction.Interrupts])
            {
                if (!open) return;
                InterruptsOff();
            }
            short status;
            lock (registry)
            {
                Monitor.Enter(locks[0]);
                for (int i = 1; i < locks.Length; ++i) Monitor.Enter(locks[i]);
                try
                {
                    if (!open) return;
                    open = false;
                    status = NativeMethods.Release_Card(Handle);
                }
                finally
                {
                    for (int i = locks.Length - 1; i >= 0; --i) Monitor.Exit(locks[i]);
                }
            }
            // Release stopped the threads and the acquisition: the delegates and pinned buffers may go.
            foreach (Notifier notifier in callbacks.Values) notifier.Unroot();
            callbacks.Clear();
            if (running != null) running.Unpin();
            running = null;
            GC.SuppressFinalize(this);
            OrvexException.Check(status, "Release_Card");
        }

        void InterruptsOff()
        {
            foreach (int source in callbacks.Keys)
            {
                if (source == 1) NativeMethods.DIO_INT1_EventMessage(Handle, -1, IntPtr.Zero, 0, null);
                else NativeMethods.DIO_INT2_EventMessage(Handle, -1, IntPtr.Zero, 0, null);
            }
        }

        // Nobody else holds the card when its finaliser runs, but the library's threads may still
        // call the delegates, which their notifiers keep alive: switch the sources off, release,
        // then let the delegates go and free the buffer the library no longer writes into.
        ~Card()
        {
            if (!open) return;
            open = false;
            InterruptsOff();
            lock (registry) NativeMethods.Release_Card(Handle);
            foreach (Notifier notifier in callbacks.Values) notifier.Unroot();
            if (running != null) running.Unpin();
        }

        /// <summary>
        /// The delegate the library calls for one source. It is rooted by a static set while the
        /// source is on, and holds its card only weakly: a card dropped without Dispose can be
        /// collected and finalised while the library's thread still runs, and a signal in between
        /// finds the card gone and does nothing (the runtime would otherwise free or clear the
        /// delegate together with the card).
        /// </summary>
        sealed class Notifier
        {
            static readonly HashSet<Notifier> rooted = new HashSet<Notifier>();
            readonly WeakReference card;
            readonly int source;
            internal readonly InterruptCallback Callback;

            // A source still on at process exit keeps its library thread inside the runtime,
            // and Mono's end waits for that thread: switch every such source off first. The
            // reference tracks resurrection, so a card awaiting its finaliser is reached too.
            static Notifier()
            {
                AppDomain.CurrentDomain.ProcessExit += delegate { SwitchAllOff(); };
            }

            static void SwitchAllOff()
            {
                Notifier[] all;
                lock (rooted) all = new List<Notifier>(rooted).ToArray();
                foreach (Notifier notifier in all)
                {
                    var target = notifier.card.Target as Card;
                    if (target != null && target.open) target.InterruptsOff();
                }
            }

            internal Notifier(Card card, int source)
            {
                this.card = new WeakReference(card, true);
                this.source = source;
                Callback = Fire;
                lock (rooted) rooted.Add(this);
            }

            void Fire()
            {
                var target = card.Target as Card;
                if (target != null) target.Raise(source == 1 ? target.Int1 : target.Int2);
            }

            internal void Unroot()
            {
                lock (rooted) rooted.Remove(this);
            }
        }

        /// <summary>Calls the library for this card under its direction's lock.</summary>
        internal void Call(Direction direction, string name, Func<ushort, short> call)
        {
            short status;
            lock (locks[(int)direction])
            {
                if (!open) throw Closed(name);
                status = call(Handle);
            }
            if (status != 0) throw new OrvexException(status, name, Hint(name, status));
        }

        string Hint(string name, short status)
        {
            CardDescription description = null;
            try { description = Describe(); }
            catch (OrvexException) { }
            catch (PlatformNotSupportedException) { }
            return Hints.For(name, status, Type, Board, description);
        }

        CardDescription Describe()
        {
            byte[] known = reply;
            if (known == null) reply = known = Describer.Reply(Type, Board);
            return CardDescription.Decode(known, Type, Board, Handle);
        }

        /// <summary>
        /// What the card's driver reports about it (a new object on every call), with the
        /// meanings of <c>orvex info --json</c>: see <see cref="CardDescription"/>.
        /// </summary>
        public CardDescription Info
        {
            get
            {
                if (!open) throw Closed("Info");
                return Describe();
            }
        }

        /// <summary>The cards present, as <c>orvex cards</c> lists them (<see cref="Describer.Cards()"/>).</summary>
        public static IList<CardPresent> Cards()
        {
            return Describer.Cards();
        }

        /// <summary>Runs several calls as one step of a direction (they nest in <see cref="Call"/>).</summary>
        internal object LockOf(Direction direction) { return locks[(int)direction]; }

        static OrvexException Closed(string name)
        {
            return new OrvexException((short)Status.ERR_NOT_REGISTERED, name, "this Card was disposed");
        }

        const Direction AI = Direction.AnalogInput;
        const Direction AO = Direction.AnalogOutput;
        const Direction DI = Direction.DigitalInput;
        const Direction DO = Direction.DigitalOutput;

        // ---- analog input ----

        public double ReadVolts(ushort channel, InputRange range)
        {
            double volts = 0;
            Call(AI, "AI_VReadChannel", h => NativeMethods.AI_VReadChannel(h, channel, (ushort)range, out volts));
            return volts;
        }

        public ushort ReadRaw(ushort channel, InputRange range)
        {
            ushort value = 0;
            Call(AI, "AI_ReadChannel", h => NativeMethods.AI_ReadChannel(h, channel, (ushort)range, out value));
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
                Call(AI, "AI_ContVScale", h => NativeMethods.AI_ContVScale(h, (ushort)range,
                         source.AddrOfPinnedObject(), target.AddrOfPinnedObject(), raw.Length));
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
                Call(AI, "AI_ContReadChannel", h => NativeMethods.AI_ContReadChannel(h, channels[0], (ushort)range,
                         buffer, count, rate, mode));
            else
                Call(AI, "AI_ContReadMultiChannels", h => NativeMethods.AI_ContReadMultiChannels(h,
                         (ushort)channels.Length, channels, Ranges(channels, range), buffer, count, rate, mode));
        }

        static uint Count(ushort[] channels, int scans)
        {
            if (channels == null || channels.Length == 0) throw new ArgumentException("no channels");
            if (scans <= 0) throw new ArgumentOutOfRangeException("scans");
            return checked((uint)(scans * channels.Length));
        }

        /// <summary>
        /// A synchronous acquisition of raw samples, scan after scan, made by the library's
        /// synchronous call (it cannot be stopped; see the overload with a token).
        /// </summary>
        public Array AcquireRaw(ushort[] channels, InputRange range, int scans, double rate)
        {
            uint count = Count(channels, scans);
            Array raw = NewRaw((int)count);
            GCHandle pin = GCHandle.Alloc(raw, GCHandleType.Pinned);
            try { Start(channels, range, pin.AddrOfPinnedObject(), count, rate, 1); }
            finally { pin.Free(); }
            return raw;
        }

        /// <summary>
        /// An acquisition of raw samples, scan after scan, that runs asynchronously underneath
        /// and is waited for asleep: a cancelled <paramref name="cancel"/> clears it at once and
        /// throws <see cref="OperationCanceledException"/>; past <paramref name="timeout"/> it is
        /// cleared and <see cref="TimeoutException"/> thrown. Either way the card stays usable.
        /// The samples equal those of the synchronous call.
        /// </summary>
        public Array AcquireRaw(ushort[] channels, InputRange range, int scans, double rate, TimeSpan timeout,
                                CancellationToken cancel)
        {
            uint count = Count(channels, scans);
            var acquisition = new Acquisition(this, NewRaw((int)count), channels.Length, range);
            var waited = System.Diagnostics.Stopwatch.StartNew();
            Array raw;
            lock (LockOf(AI))
            {
                try { Start(channels, range, acquisition.Address, count, rate, 0); }
                catch { acquisition.Unpin(); throw; }
                try
                {
                    uint progress;
                    while (!acquisition.Check(out progress))
                    {
                        if (timeout != System.Threading.Timeout.InfiniteTimeSpan && waited.Elapsed > timeout)
                            throw new TimeoutException(string.Format(
                                "the acquisition of {0} samples at {1} samples/s did not end within {2}", count, rate, timeout));
                        int pause = Pause(count, progress, rate, waited.Elapsed.TotalSeconds);
                        if (pause == 0) cancel.ThrowIfCancellationRequested();
                        else if (cancel.WaitHandle.WaitOne(pause)) cancel.ThrowIfCancellationRequested();
                    }
                }
                catch
                {
                    acquisition.ClearRaw();  // stops the card; what it delivered is not wanted
                    throw;
                }
                raw = acquisition.ClearRaw();
            }
            if (raw.Length != count)
                throw new OrvexException((short)Status.ERR_DELIVERY_FAILED, "AI_AsyncClear",
                                         string.Format("{0} of {1} samples were delivered", raw.Length, count));
            return raw;
        }

        /// <summary>
        /// Milliseconds to wait before the next check of an acquisition of <paramref name="count"/>
        /// samples at <paramref name="rate"/>: until the expected end, 1 to 20 at a time. The
        /// library's timer divisor makes a card less than twice as fast as asked; a card further
        /// ahead of our clock is a simulation on its virtual clock, which moves with each request:
        /// it is checked again at once (0), as waiting would only slow it down.
        /// </summary>
        internal static int Pause(uint count, uint progress, double rate, double waitedSeconds)
        {
            if (!(rate > 0)) return 20;
            if (progress / rate > 2 * waitedSeconds) return 0;
            double remaining = (count - Math.Min(progress, count)) / rate * 1000;
            return (int)Math.Min(20.0, Math.Max(1.0, Math.Ceiling(remaining)));
        }

        /// <summary>
        /// An acquisition in volts, shaped [scan, channel], asynchronous underneath as
        /// <see cref="AcquireRaw(ushort[], InputRange, int, double, TimeSpan, CancellationToken)"/>.
        /// </summary>
        public double[,] Acquire(ushort[] channels, InputRange range, int scans, double rate, TimeSpan timeout,
                                 CancellationToken cancel)
        {
            Array raw = AcquireRaw(channels, range, scans, rate, timeout, cancel);
            var volts = new double[scans, channels.Length];
            ScaleInto(range, raw, volts);
            return volts;
        }

        /// <summary>An acquisition in volts, shaped [scan, channel], that <paramref name="cancel"/> stops.</summary>
        public double[,] Acquire(ushort[] channels, InputRange range, int scans, double rate, CancellationToken cancel)
        {
            return Acquire(channels, range, scans, rate, System.Threading.Timeout.InfiniteTimeSpan, cancel);
        }

        /// <summary>An acquisition in volts, shaped [scan, channel] (asynchronous underneath).</summary>
        public double[,] Acquire(ushort[] channels, InputRange range, int scans, double rate)
        {
            return Acquire(channels, range, scans, rate, System.Threading.Timeout.InfiniteTimeSpan,
                           CancellationToken.None);
        }

        /// <summary>
        /// Starts an asynchronous acquisition into a buffer that stays pinned until the
        /// acquisition is cleared (or the card disposed or finalised): the library writes into
        /// it at the clear.
        /// </summary>
        public Acquisition StartAcquire(ushort[] channels, InputRange range, int scans, double rate)
        {
            uint count = Count(channels, scans);
            var acquisition = new Acquisition(this, NewRaw((int)count), channels.Length, range);
            lock (LockOf(AI))
            {
                try { Start(channels, range, acquisition.Address, count, rate, 0); }
                catch { acquisition.Unpin(); throw; }
                if (running != null) running.Unpin();  // a new start replaces the running one
                running = acquisition;
            }
            return acquisition;
        }

        internal void Finished(Acquisition acquisition)
        {
            lock (LockOf(AI)) if (running == acquisition) running = null;
        }

        /// <summary>Double-buffered streaming; see <see cref="DoubleBufferStream"/>.</summary>
        public DoubleBufferStream Stream(ushort[] channels, InputRange range, int halfSamples, double rate)
        {
            return new DoubleBufferStream(this, channels, range, halfSamples, rate);
        }

        internal void StartStream(ushort[] channels, InputRange range, uint count, double rate)
        {
            lock (LockOf(AI))
            {
                Call(AI, "AI_AsyncDblBufferMode", h => NativeMethods.AI_AsyncDblBufferMode(h, 1));
                try { Start(channels, range, IntPtr.Zero, count, rate, 0); }
                catch { NativeMethods.AI_AsyncDblBufferMode(Handle, 0); throw; }
            }
        }

        /// <summary>A synchronous acquisition into the library's text file. Beside a regular file it
        /// writes the tool's sidecar PATH.json (card, channels, range, the timer's real rate, the
        /// conversion to volts), so that `orvex plot` and `orvex convert` read the file; none beside a
        /// device or a pipe. With append the sidecar counts every sample but describes this acquisition.</summary>
        public void AcquireToFile(string path, ushort[] channels, InputRange range, int scans, double rate,
                                  bool append = false)
        {
            uint count = Count(channels, scans);
            string started = DateTime.UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss.fff'Z'", CultureInfo.InvariantCulture);
            Call(AI, "AI_ContReadMultiChannelsToFile", h => NativeMethods.AI_ContReadMultiChannelsToFile(h,
                     (ushort)channels.Length, channels, Ranges(channels, range), path, (byte)(append ? 1 : 0),
                     count, rate, 1));
            uint clock = Info.BaseClockKHz;
            VoltConversion conversion = VoltConversion.Probe(raw =>
            {
                double volts = 0;
                Call(AI, "AI_VScale", h => NativeMethods.AI_VScale(h, (ushort)range, raw, out volts));
                return volts;
            });
            Sidecar.WriteText(path, Type, Board, channels, Ranges(channels, range), code => conversion, rate,
                              Sidecar.TimerRate(clock, rate), WideSamples ? 4 : 2, started,
                              "OrvexIO " + NativeMethods.Version);
        }

        // ---- digital ----

        public uint ReadPort(ushort port)
        {
            uint value = 0;
            Call(DI, "DI_ReadPort", h => NativeMethods.DI_ReadPort(h, port, out value));
            return value;
        }

        public ushort ReadLine(ushort port, ushort line)
        {
            ushort state = 0;
            Call(DI, "DI_ReadLine", h => NativeMethods.DI_ReadLine(h, port, line, out state));
            return state;
        }

        public void WritePort(ushort port, uint value)
        {
            Call(DO, "DO_WritePort", h => NativeMethods.DO_WritePort(h, port, value));
        }

        public void WriteLine(ushort port, ushort line, ushort state)
        {
            Call(DO, "DO_WriteLine", h => NativeMethods.DO_WriteLine(h, port, line, state));
        }

        public uint ReadOutputPort(ushort port)
        {
            uint value = 0;
            Call(DO, "DO_ReadPort", h => NativeMethods.DO_ReadPort(h, port, out value));
            return value;
        }

        /// <summary>Sets a port's direction (it concerns the port's input and its output).</summary>
        public void PortDirection(ushort port, ushort direction)
        {
            lock (LockOf(DI)) Call(DO, "DIO_PortConfig", h => NativeMethods.DIO_PortConfig(h, port, direction));
        }

        // ---- analog output ----

        /// <summary>
        /// Writes a voltage, converted to the card's code by the library. A voltage the converter
        /// cannot produce (its code would lie outside the converter's width, and the library would
        /// write a wrapped code) throws <see cref="ArgumentOutOfRangeException"/> naming the
        /// limits, and nothing is written.
        /// </summary>
        public void WriteVolts(ushort channel, double volts)
        {
            lock (LockOf(AO))
            {
                AoRule rule = OutputRule(channel);
                if (rule != null && !Inside(channel, rule, volts, true))
                {
                    double[] limits = OutputLimits(channel, rule);
                    throw new ArgumentOutOfRangeException("volts", volts, string.Format(CultureInfo.InvariantCulture,
                        "analog output {0} of {1}: {2:G} V is outside what its converter produces, {3:G4} .. {4:G4} V " +
                        "(codes {5}..{6}); nothing was written", channel, Type, volts, limits[0], limits[1], rule.Low,
                        rule.High));
                }
                Call(AO, "AO_VWriteChannel", h => NativeMethods.AO_VWriteChannel(h, channel, volts));
            }
        }

        /// <summary>
        /// The voltages (low, high) analog-output <paramref name="channel"/> can produce under its
        /// present configuration, from the library's conversion and the converter's width; null
        /// where the library has no conversion for it.
        /// </summary>
        public double[] OutputLimits(ushort channel)
        {
            lock (LockOf(AO))
            {
                AoRule rule = OutputRule(channel);
                return rule == null ? null : OutputLimits(channel, rule);
            }
        }

        // The library converts volts by a linear rule per card (and configuration) and keeps the
        // low 16 bits of the truncated value: a code beyond the converter's width wraps around.
        // The rule is read from the library itself, AO_VScale at 0 V and 1 V (or -1 V), and the
        // code for a voltage unwrapped towards it.
        sealed class AoRule
        {
            public double Zero, Slope;
            public int Low, High;
        }

        int? OutputScale(ushort channel, double volts)
        {
            foreach (short sentinel in new short[] { -12345, 12345 })
            {
                short code = sentinel;  // blittable: the library writes into this very variable, or not at all
                if (!open || NativeMethods.AO_VScale(Handle, channel, volts, out code) != 0) return null;
                if (code != sentinel) return code;
            }
            return null;
        }

        AoRule OutputRule(ushort channel)
        {
            CardDescription description;
            try { description = Describe(); }
            catch (OrvexException) { return null; }
            catch (PlatformNotSupportedException) { return null; }
            if (!description.AnalogOutput.Supported) return null;
            int? zero = OutputScale(channel, 0.0);
            if (!zero.HasValue) return null;
            foreach (double step in new[] { 1.0, -1.0 })
            {
                int? other = OutputScale(channel, step);
                if (!other.HasValue) continue;
                double slope = ((((other.Value - zero.Value) + 0x8000) % 0x10000 + 0x10000) % 0x10000 - 0x8000) * step;
                if (slope == 0) return null;
                int bits = description.AnalogOutput.Bits;
                return new AoRule
                {
                    Zero = zero.Value, Slope = slope,
                    Low = bits >= 16 ? -0x8000 : 0, High = bits >= 16 ? 0x7FFF : (1 << bits) - 1,
                };
            }
            return null;
        }

        bool Inside(ushort channel, AoRule rule, double volts, bool refused)
        {
            double predicted = rule.Zero + rule.Slope * volts;
            if (!(rule.Low - 0x10000 < predicted && predicted < rule.High + 0x10000)) return false;
            int? code = OutputScale(channel, volts);
            if (!code.HasValue) return refused;  // the library refuses it itself: its status answers
            double unwrapped = code.Value + 0x10000 * Math.Round((predicted - code.Value) / 0x10000,
                                                                 MidpointRounding.ToEven);
            return rule.Low <= unwrapped && unwrapped <= rule.High;
        }

        double[] OutputLimits(ushort channel, AoRule rule)
        {
            double middle = ((rule.Low + rule.High) / 2.0 - rule.Zero) / rule.Slope;
            var limits = new double[2];
            int i = 0;
            foreach (int end in new[] { rule.Low, rule.High })
            {
                double inside = middle, outside = (end - rule.Zero) / rule.Slope;
                double widen = (outside - middle) * 0.01;
                outside += widen != 0 ? widen : 1.0;
                for (int n = 0; n < 60; ++n)
                {
                    double half = (inside + outside) / 2;
                    if (Inside(channel, rule, half, false)) inside = half;
                    else outside = half;
                }
                limits[i++] = inside;
            }
            Array.Sort(limits);
            return limits;
        }

        public short VoltsToCode(ushort channel, double volts)
        {
            short code = 0;
            Call(AO, "AO_VScale", h => NativeMethods.AO_VScale(h, channel, volts, out code));
            return code;
        }

        // ---- counters ----

        public void CounterSetup(ushort counter, ushort mode, uint count, ushort option = 0)
        {
            Call(Direction.Counters, "CTR_Setup", h => NativeMethods.CTR_Setup(h, counter, mode, count, option));
        }

        public uint CounterRead(ushort counter)
        {
            uint value = 0;
            Call(Direction.Counters, "CTR_Read", h => NativeMethods.CTR_Read(h, counter, out value));
            return value;
        }

        // ---- interrupts ----

        /// <summary>
        /// Switches INT1 or INT2 on: every signal raises <see cref="Int1"/> or <see cref="Int2"/>
        /// on a library thread. The delegate handed to the library stays alive until the source is
        /// switched off or the card disposed or finalised (which switches the source off first),
        /// so the library never calls a delegate that is gone.
        /// </summary>
        public void EnableInterrupt(int source, short mode = 0)
        {
            if (source != 1 && source != 2) throw new ArgumentOutOfRangeException("source", "1 (INT1) or 2 (INT2)");
            lock (LockOf(Direction.Interrupts))
            {
                var notifier = new Notifier(this, source);
                try { Switch(source, mode, notifier.Callback); }
                catch { notifier.Unroot(); throw; }
                Notifier previous;
                if (callbacks.TryGetValue(source, out previous)) previous.Unroot();  // replaced
                callbacks[source] = notifier;
            }
        }

        public void DisableInterrupt(int source)
        {
            lock (LockOf(Direction.Interrupts))
            {
                Switch(source, -1, null);
                Notifier notifier;
                if (callbacks.TryGetValue(source, out notifier)) notifier.Unroot();  // the thread is stopped
                callbacks.Remove(source);
            }
        }

        void Switch(int source, short mode, InterruptCallback callback)
        {
            if (source == 1)
                Call(Direction.Interrupts, "DIO_INT1_EventMessage",
                     h => NativeMethods.DIO_INT1_EventMessage(h, mode, IntPtr.Zero, 0, callback));
            else if (source == 2)
                Call(Direction.Interrupts, "DIO_INT2_EventMessage",
                     h => NativeMethods.DIO_INT2_EventMessage(h, mode, IntPtr.Zero, 0, callback));
            else
                throw new ArgumentOutOfRangeException("source", "1 (INT1) or 2 (INT2)");
        }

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
            byte stopped = 0;
            uint position = 0;
            card.Call(Direction.AnalogInput, "AI_AsyncCheck",
                      h => NativeMethods.AI_AsyncCheck(h, out stopped, out position));
            progress = position;
            return stopped != 0;
        }

        /// <summary>Stops the acquisition; returns the delivered raw samples (whole scans only).</summary>
        public Array ClearRaw()
        {
            uint delivered = 0;
            try
            {
                card.Call(Direction.AnalogInput, "AI_AsyncClear", h => NativeMethods.AI_AsyncClear(h, out delivered));
            }
            finally
            {
                card.Finished(this);
                Unpin();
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

    /// <summary>What a stream does when a half was lost or late.</summary>
    public enum OnLost
    {
        /// <summary>Stop the stream and throw <see cref="DataLostException"/> (the default).</summary>
        Throw,
        /// <summary>Only count: <see cref="DoubleBufferStream.Lost"/> and <see cref="DoubleBufferStream.Late"/>.</summary>
        Count,
    }

    /// <summary>
    /// A stream lost data: halves overwritten before they were taken (<see cref="Lost"/>) or
    /// taken after the card had begun overwriting them (<see cref="Late"/>).
    /// </summary>
    public class DataLostException : Exception
    {
        public DataLostException(int taken, int lost, int late, int half)
            : base(Describe(taken, lost, late, half))
        {
            Taken = taken;
            Lost = lost;
            Late = late;
            Half = half;
        }

        /// <summary>Halves transferred, the last one included.</summary>
        public int Taken { get; private set; }
        /// <summary>Halves overwritten before they were taken.</summary>
        public int Lost { get; private set; }
        /// <summary>Halves taken after the card had begun writing over them.</summary>
        public int Late { get; private set; }
        /// <summary>Samples per half.</summary>
        public int Half { get; private set; }

        static string Describe(int taken, int lost, int late, int half)
        {
            var parts = new List<string>();
            if (lost != 0)
                parts.Add(string.Format("{0} halves ({1} samples) overwritten before transfer", lost, (long)lost * half));
            if (late != 0) parts.Add(string.Format("{0} halves transferred late (partly overwritten)", late));
            return string.Format("data lost after {0} halves: {1}; take halves faster, make them larger, " +
                                 "or set OnLost = OnLost.Count", taken, string.Join(", ", parts));
        }
    }

    /// <summary>
    /// A double-buffered acquisition: <see cref="Run"/> takes halves as the driver reports them
    /// and raises <see cref="HalfReady"/> for each. The counts mean what they mean in the tool's
    /// <c>ai stream</c>: <see cref="Lost"/> halves were overwritten by the card before they
    /// were taken, <see cref="Late"/> halves were taken after the card had begun the half after
    /// next, which it writes over the same memory. Both are reckoned from the time since the
    /// start and the rate on <see cref="Clock"/>. By default the first lost or late half stops
    /// the stream with <see cref="DataLostException"/> (<see cref="OnLost"/>). Waiting for a
    /// half sleeps an eighth of a half's duration (at most 20 ms) between polls. Dispose stops it.
    /// </summary>
    public sealed class DoubleBufferStream : IDisposable
    {
        readonly Card card;
        readonly InputRange range;
        readonly int half;
        readonly double rate;
        readonly Array buffer;
        readonly int pause;  // ms between two polls for a half
        double started;
        long last = -1;  // index of the last half taken
        bool running;

        internal DoubleBufferStream(Card card, ushort[] channels, InputRange range, int halfSamples, double rate)
        {
            if (halfSamples <= 0 || halfSamples % channels.Length != 0)
                throw new ArgumentException("a half is a whole number of scans");
            this.card = card;
            this.range = range;
            half = halfSamples;
            this.rate = rate;
            pause = rate > 0 ? (int)Math.Min(20.0, Math.Max(1.0, half / rate / 8 * 1000)) : 20;
            buffer = card.WideSamples ? (Array)new uint[half] : new ushort[half];
            Clock = MonotonicSeconds;
            card.StartStream(channels, range, checked((uint)(2 * half)), rate);
            running = true;
            started = Clock();
        }

        static readonly System.Diagnostics.Stopwatch monotonic = System.Diagnostics.Stopwatch.StartNew();
        static double MonotonicSeconds() { return monotonic.Elapsed.TotalSeconds; }

        /// <summary>
        /// Seconds on the clock that paces the card (a monotonic clock by default). Setting it
        /// restarts the reckoning of lost and late halves at its present reading.
        /// </summary>
        public Func<double> Clock
        {
            get { return clock; }
            set { clock = value; started = value(); }
        }
        Func<double> clock;

        /// <summary>Throw on the first lost or late half (the default), or only count.</summary>
        public OnLost OnLost { get; set; }

        /// <summary>The longest wait for one half; <see cref="TimeoutException"/> beyond it. Infinite by default.</summary>
        public TimeSpan Timeout { get; set; } = System.Threading.Timeout.InfiniteTimeSpan;

        public event EventHandler<HalfEventArgs> HalfReady;
        /// <summary>Halves transferred.</summary>
        public int Taken { get; private set; }
        /// <summary>Halves the card overwrote before they were taken.</summary>
        public int Lost { get; private set; }
        /// <summary>Halves taken after the card had begun writing over them.</summary>
        public int Late { get; private set; }

        long Completed()
        {
            byte stopped = 0;
            uint position = 0;
            card.Call(Direction.AnalogInput, "AI_AsyncCheck",
                      h => NativeMethods.AI_AsyncCheck(h, out stopped, out position));
            double byClock = (Clock() - started) * rate;
            return Math.Max(0, (long)Math.Round((byClock - Math.Min(position, (uint)half)) / half));
        }

        /// <summary>Takes `halves` halves (or until the driver stops); returns how many.</summary>
        public int Run(int halves)
        {
            int taken = 0;
            while (running && taken < halves)
            {
                byte ready = 0, stopped = 0;
                var waiting = System.Diagnostics.Stopwatch.StartNew();
                while (true)
                {
                    card.Call(Direction.AnalogInput, "AI_AsyncDblBufferHalfReady",
                              h => NativeMethods.AI_AsyncDblBufferHalfReady(h, out ready, out stopped));
                    if (ready != 0 || stopped != 0) break;
                    if (Timeout != System.Threading.Timeout.InfiniteTimeSpan && waiting.Elapsed > Timeout)
                        throw new TimeoutException(string.Format("no half of {0} samples within {1}", half, Timeout));
                    Thread.Sleep(pause);  // the card fills on its own clock
                }
                if (ready == 0) break;
                int lostBefore = Lost, lateBefore = Late;
                // The ready half is the last one the card completed; any between it and the
                // previous one taken were overwritten before anyone took them.
                long index = Math.Max(Completed(), 1) - 1;
                if (index > last + 1) Lost += (int)(index - last - 1);
                GCHandle pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
                try
                {
                    IntPtr address = pin.AddrOfPinnedObject();
                    card.Call(Direction.AnalogInput, "AI_AsyncDblBufferTransfer",
                              h => NativeMethods.AI_AsyncDblBufferTransfer(h, address));
                }
                finally { pin.Free(); }
                ++taken;
                ++Taken;
                last = Math.Max(index, last + 1);
                // The card writes half k + 2 over half k: a transfer that ends after that began is late.
                if (Completed() >= last + 2) ++Late;
                if (OnLost == OnLost.Throw && (Lost != lostBefore || Late != lateBefore))
                {
                    Dispose();
                    throw new DataLostException(Taken, Lost, Late, half);
                }
                var handler = HalfReady;
                if (handler != null) handler(this, new HalfEventArgs(Taken, card.Scale(range, buffer)));
            }
            return taken;
        }

        public void Dispose()
        {
            if (!running) return;
            running = false;
            if (card.IsDisposed) return;  // the release ended it; the handle may be another card's
            lock (card.LockOf(Direction.AnalogInput))
            {
                uint count = 0;
                try
                {
                    card.Call(Direction.AnalogInput, "AI_AsyncClear", h => NativeMethods.AI_AsyncClear(h, out count));
                }
                finally
                {
                    if (!card.IsDisposed)
                        card.Call(Direction.AnalogInput, "AI_AsyncDblBufferMode",
                                  h => NativeMethods.AI_AsyncDblBufferMode(h, 0));
                }
            }
        }
    }
}
