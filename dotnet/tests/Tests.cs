// The C# binding's tests: a console runner over the simulated library (no test framework).
// Each test is a method; the last line printed is "N passed, N failed".
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Threading;
using OrvexIO;

static class Tests
{
    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }

    static void True(bool condition, string what)
    {
        if (!condition) throw new Exception(what);
    }

    static OrvexException Throws(Action action)
    {
        try { action(); }
        catch (OrvexException error) { return error; }
        throw new Exception("no OrvexException");
    }

    static void RegistrationErrorsCarryCodeNameAndSentence()
    {
        OrvexException error = Throws(() => new Card(CardType.K780_1, 7));
        Equal((short)Status.ERR_DRIVER_OPEN, error.Code, "code");
        Equal("ERR_DRIVER_OPEN", error.StatusName, "name");
        Equal("Register_Card", error.Call, "call");
        True(error.Message.StartsWith("Register_Card: ERR_DRIVER_OPEN (-13): "), error.Message);
        Equal("DRIVER_STATUS", StatusText.Name(-1101), "driver word");
    }

    static void DisposeReleasesTheCard()
    {
        ushort handle;
        using (var card = new Card(CardType.K780_1)) handle = card.Handle;
        Equal((short)Status.ERR_NOT_REGISTERED, NativeMethods.Release_Card(handle), "released");
        using (var again = new Card(CardType.K780_1)) Equal(handle, again.Handle, "slot reused");
    }

    static void ReadsAndErrors()
    {
        using (var card = new Card(CardType.K780_1))
        {
            ushort raw = card.ReadRaw(2, InputRange.BI_2V5);
            double volts = card.ReadVolts(2, InputRange.BI_2V5);
            double scaled = card.Scale(InputRange.BI_2V5, new ushort[] { raw })[0];
            True(Math.Abs(volts - scaled) < 0.01, "volts " + volts + " vs " + scaled);
            Equal((short)Status.ERR_BAD_RANGE, Throws(() => card.ReadVolts(0, InputRange.BI_10V)).Code, "range");
            Equal((short)Status.ERR_BAD_CHANNEL, Throws(() => card.ReadVolts(99, InputRange.BI_5V)).Code, "channel");
        }
    }

    static void AcquireEqualsTheCalls()
    {
        using (var card = new Card(CardType.K780_1))
        {
            ushort[] channels = { 0, 1, 2, 3 };
            var raw = (ushort[])card.AcquireRaw(channels, InputRange.BI_5V, 500, 100000.0);
            double[,] volts = card.Acquire(channels, InputRange.BI_5V, 500, 100000.0);
            Equal(500, volts.GetLength(0), "scans");
            for (int scan = 0; scan < 500; ++scan)
                for (int c = 0; c < 4; ++c)
                {
                    double expected;
                    NativeMethods.AI_VScale(card.Handle, (ushort)InputRange.BI_5V, raw[scan * 4 + c], out expected);
                    Equal(expected, volts[scan, c], "sample " + scan + "/" + c);
                }
        }
    }

    static void PinnedBufferSurvivesCollectionDuringAnAsynchronousAcquisition()
    {
        using (var card = new Card(CardType.K780_1))
        {
            Acquisition acquisition = card.StartAcquire(new ushort[] { 0, 1 }, InputRange.BI_5V, 1000, 100000.0);
            // Garbage the heap and compact it while the library holds the buffer's address.
            for (int round = 0; round < 5; ++round)
            {
                var junk = new List<byte[]>();
                for (int i = 0; i < 2000; ++i) junk.Add(new byte[256]);
                GC.Collect(GC.MaxGeneration, GCCollectionMode.Forced, true, true);
                GC.WaitForPendingFinalizers();
            }
            uint progress;
            while (!acquisition.Check(out progress)) Thread.Yield();
            var raw = (ushort[])acquisition.ClearRaw();
            Equal(2000, raw.Length, "delivered");
            var reference = (ushort[])card.AcquireRaw(new ushort[] { 0, 1 }, InputRange.BI_5V, 1000, 100000.0);
            for (int i = 0; i < raw.Length; ++i) Equal(reference[i], raw[i], "sample " + i);
        }
    }

    static void StreamRaisesAnEventPerHalf()
    {
        var channels = new ushort[] { 0, 1 };
        double[,] reference;  // the same 3000 scans, acquired in one piece
        using (var card = new Card(CardType.K780_1))
            reference = card.Acquire(channels, InputRange.BI_5V, 3000, 100000.0);
        using (var card = new Card(CardType.K780_1))
        using (DoubleBufferStream stream = card.Stream(channels, InputRange.BI_5V, 1000, 100000.0))
        {
            // Lost and late are reckoned on the clock that paces the card; this one runs on the
            // virtual clock, which the wall clock says nothing of: the samples show what was lost.
            stream.OnLost = OnLost.Count;
            int events = 0, mismatches = 0;
            stream.HalfReady += (sender, half) =>
            {
                Equal(1000, half.Volts.Length, "half");
                for (int i = 0; i < half.Volts.Length; ++i)
                {
                    int k = events * 1000 + i;
                    if (half.Volts[i] != reference[k / 2, k % 2]) ++mismatches;
                }
                ++events;
            };
            Equal(6, stream.Run(6), "halves");
            Equal(6, events, "events");
            Equal(0, mismatches, "samples unlike the acquisition");
        }
    }

    // A clock that reads `first` on its first calls (the start, then before and after each
    // transfer), `then` ever after.
    static Func<double> ScriptedClock(double then, params double[] first)
    {
        var readings = new Queue<double>(first);
        return () => readings.Count > 0 ? readings.Dequeue() : then;
    }

    static void StreamCountsLostAndLateHalvesAsTheToolDoes()
    {
        const double half = 100 / 10000.0;  // seconds per half of 100 samples at 10 kS/s
        var cases = new[]
        {
            // clock, halves delivered, lost at least, late
            Tuple.Create(ScriptedClock(0.0, 0.0), 6, 0, 0),
            Tuple.Create(ScriptedClock(100 * half, 0.0, 0.0, 0.0), 1, 97, 0),
            Tuple.Create(ScriptedClock(10 * half, 0.0, 0.0), 0, 0, 1),
        };
        using (var card = new Card(CardType.K710_1))
            foreach (var c in cases)
            {
                int delivered = 0;
                DataLostException error = null;
                using (DoubleBufferStream stream = card.Stream(new ushort[] { 0 }, InputRange.BI_5V, 100, 10000.0))
                {
                    stream.Clock = c.Item1;
                    stream.HalfReady += (sender, e) => ++delivered;
                    try { stream.Run(6); }
                    catch (DataLostException caught) { error = caught; }
                    Equal(c.Item2, delivered, "halves delivered");
                    Equal(c.Item4, stream.Late, "late");
                    True(stream.Lost >= c.Item3 && stream.Lost <= c.Item3 + 2, "lost " + stream.Lost);
                }
                True((error != null) == (c.Item3 + c.Item4 > 0), "thrown: " + error);
                if (error != null)
                {
                    Equal(c.Item2 + 1, error.Taken, "taken");
                    True(error.Message.Contains("OnLost.Count"), error.Message);
                }
                card.Acquire(new ushort[] { 0 }, InputRange.BI_5V, 4, 1000.0);  // the stream ended
            }
        using (var card = new Card(CardType.K710_1))
        using (DoubleBufferStream stream = card.Stream(new ushort[] { 0 }, InputRange.BI_5V, 100, 10000.0))
        {
            stream.Clock = ScriptedClock(100 * half, 0.0, 0.0, 0.0);
            stream.OnLost = OnLost.Count;
            Equal(3, stream.Run(3), "counted, not thrown");
            True(stream.Lost >= 97, "lost " + stream.Lost);
        }
        using (var card = new Card(CardType.K710_1))
        using (DoubleBufferStream stream = card.Stream(new ushort[] { 0 }, InputRange.BI_5V, 32768, 1.0))
        {
            stream.Timeout = TimeSpan.FromMilliseconds(50);  // a half takes 32768 s of card time
            bool timedOut = false;
            try { stream.Run(1); }
            catch (TimeoutException) { timedOut = true; }
            True(timedOut, "timeout");
        }
    }

    // On the virtual clock the sources fire only as requests advance it (every 10 ms of card time):
    // Pump polls, one request at a time, until the event is set. The bound catches a hung thread.
    static bool Pump(Card card, ManualResetEvent reached)
    {
        for (int i = 0; i < 200000; ++i)
        {
            if (reached.WaitOne(0)) return true;
            card.ReadPort(0);
        }
        return reached.WaitOne(0);
    }

    static void CallbacksSurviveCollection()
    {
        using (var card = new Card(CardType.H521))
        {
            int seen = 0;
            var reached = new ManualResetEvent(false);
            card.Int1 += (sender, e) => { if (Interlocked.Increment(ref seen) >= 5) reached.Set(); };
            card.EnableInterrupt(1);
            for (int i = 0; i < 3; ++i)
            {
                GC.Collect(GC.MaxGeneration, GCCollectionMode.Forced, true, true);
                GC.WaitForPendingFinalizers();
            }
            True(Pump(card, reached), "notifications arrived");
            card.DisableInterrupt(1);
            int after = seen;
            GC.Collect();
            card.EnableInterrupt(2);
            card.DisableInterrupt(2);
            Equal(after, seen, "nothing after off");
        }
    }

    static void DigitalAnalogOutputAndCounters()
    {
        using (var card = new Card(CardType.K710_1))
        {
            card.WritePort(0, 0x5A);
            Equal(0x5Au, card.ReadOutputPort(0), "read-back");
            card.WriteVolts(0, 2.5);
            card.VoltsToCode(0, 2.5);
            card.CounterSetup(0, 0, 1000);
            card.CounterRead(0);
            Equal((short)Status.ERR_BAD_COUNTER_MODE, Throws(() => card.CounterSetup(0, 9, 1)).Code, "mode");
        }
    }

    static void TextFile()
    {
        string path = Path.Combine(Path.GetTempPath(), "orvexio-cs-" + Guid.NewGuid() + ".txt");
        try
        {
            using (var card = new Card(CardType.K780_1))
                card.AcquireToFile(path, new ushort[] { 0, 1 }, InputRange.BI_5V, 3, 1000.0);
            Equal(3, File.ReadAllLines(path).Length, "lines");
        }
        finally { File.Delete(path); }
    }

    static void AcquireWaitsAsynchronouslyAndStopsOnATimeoutOrCancellation()
    {
        using (var card = new Card(CardType.K780_1))
        {
            ushort[] channels = { 0, 1, 2, 3 };
            // Asynchronous underneath, sample for sample what the library's synchronous call gives.
            var waited = (ushort[])card.AcquireRaw(channels, InputRange.BI_5V, 500, 100000.0,
                                                   System.Threading.Timeout.InfiniteTimeSpan, CancellationToken.None);
            var direct = (ushort[])card.AcquireRaw(channels, InputRange.BI_5V, 500, 100000.0);
            Equal(direct.Length, waited.Length, "samples");
            for (int i = 0; i < direct.Length; ++i) Equal(direct[i], waited[i], "sample " + i);
            bool timedOut = false;
            try { card.Acquire(channels, InputRange.BI_5V, 1000, 10.0, TimeSpan.FromMilliseconds(10), CancellationToken.None); }
            catch (TimeoutException) { timedOut = true; }
            True(timedOut, "timeout");
            // 100 s of card time, cancelled before it starts and while it runs (from another thread).
            foreach (bool before in new[] { true, false })
                using (var source = new CancellationTokenSource())
                {
                    bool cancelled = false;
                    if (before) source.Cancel();
                    else source.CancelAfter(50);
                    try { card.Acquire(channels, InputRange.BI_5V, 1000, 10.0, source.Token); }
                    catch (OperationCanceledException) { cancelled = true; }
                    True(cancelled, "cancelled " + (before ? "before" : "while running"));
                    Equal(4, card.Acquire(channels, InputRange.BI_5V, 1, 1000.0).GetLength(1), "usable afterwards");
                }
        }
    }

    static void DisposedCardNeverDrivesTheNextCardInItsSlot()
    {
        var old = new Card(CardType.K710_1);
        DoubleBufferStream stream = old.Stream(new ushort[] { 0 }, InputRange.BI_5V, 100, 10000.0);
        old.Dispose();
        using (var next = new Card(CardType.K710_1))
        {
            Equal(old.Handle, next.Handle, "the same slot");
            Acquisition running = next.StartAcquire(new ushort[] { 0 }, InputRange.BI_5V, 200, 10000.0);
            OrvexException error = Throws(() => old.WriteVolts(0, 5.0));
            Equal((short)Status.ERR_NOT_REGISTERED, error.Code, "closed card");
            True(error.Message.Contains("disposed"), error.Message);
            Equal((short)Status.ERR_NOT_REGISTERED, Throws(() => old.ReadRaw(0, InputRange.BI_5V)).Code, "read");
            stream.Dispose();  // the release ended its acquisition: the next card's is untouched
            old.Dispose();
            True(running.ClearRaw().Length > 0, "the next card's acquisition still ran and delivered");
        }
    }

    // A stream on this thread while two others read the same direction of the same card: the
    // card's lock for that direction keeps the library's state for it on one thread at a time.
    static void ThreadsSharingADirectionOfACard()
    {
        using (var card = new Card(CardType.K710_1))
        {
            var stop = new ManualResetEvent(false);
            Exception failure = null;
            ThreadStart read = () =>
            {
                try
                {
                    while (!stop.WaitOne(0))
                    {
                        try { card.ReadRaw(0, InputRange.BI_5V); }
                        catch (OrvexException) { }  // a refusal while streaming is no fault
                    }
                }
                catch (Exception error) { failure = error; }
            };
            var threads = new[] { new Thread(read), new Thread(read) };
            foreach (Thread thread in threads) thread.Start();
            try
            {
                for (int round = 0; round < 300; ++round)
                    using (DoubleBufferStream stream = card.Stream(new ushort[] { 0 }, InputRange.BI_5V, 64, 100000.0))
                    {
                        stream.OnLost = OnLost.Count;  // the virtual clock: the wall clock cannot tell
                        stream.Run(4);
                    }
            }
            finally
            {
                stop.Set();
                foreach (Thread thread in threads) thread.Join();
            }
            True(failure == null, "reader: " + failure);
        }
    }

    // On a thread of its own, so that no stack slot of this one keeps the card reachable. Mono's
    // collector scans conservatively and may still keep one now and then: the weak reference
    // tells the test which cards were finalised.
    static WeakReference DropCardWithInterruptAndAcquisition(CardType type)
    {
        WeakReference dropped = null;
        var thread = new Thread(() =>
        {
            var card = new Card(type);
            card.Int1 += (sender, e) => { };
            if (type == CardType.H521) card.EnableInterrupt(1);
            else card.StartAcquire(new ushort[] { 0 }, InputRange.BI_5V, 500000, 1000.0);
            dropped = new WeakReference(card);
        });
        thread.Start();
        thread.Join();
        Collect(3);
        return dropped;
    }

    static void Collect(int rounds)
    {
        for (int i = 0; i < rounds; ++i)
        {
            GC.Collect(GC.MaxGeneration, GCCollectionMode.Forced, true, true);
            GC.WaitForPendingFinalizers();
        }
    }

    static int Alive(List<WeakReference> cards)
    {
        int alive = 0;
        foreach (WeakReference card in cards) if (card.IsAlive) ++alive;
        return alive;
    }

    // Cards dropped without Dispose: the finaliser switches their interrupts off before the
    // delegates can go, releases them and frees the buffer of a running acquisition.
    static void FinaliserStopsInterruptsAndFreesTheBuffer()
    {
        var dropped = new List<WeakReference>();
        for (int i = 0; i < 5; ++i) dropped.Add(DropCardWithInterruptAndAcquisition(CardType.H521));
        int kept = Alive(dropped);
        True(kept <= 2, kept + " of 5 dropped cards never finalised");
        using (var card = new Card(CardType.H521))
        {
            True(card.Handle <= kept, "the finalised cards were released (handle " + card.Handle + ")");
            for (int i = 0; i < 2000; ++i) card.ReadPort(0);  // 2 s of card time: INT1 every 10 ms
        }
        Collect(3);
        long before = GC.GetTotalMemory(true);
        dropped.Clear();
        for (int i = 0; i < 20; ++i)  // 1 MB pinned each
            dropped.Add(DropCardWithInterruptAndAcquisition(CardType.K780_1));
        long grown = GC.GetTotalMemory(true) - before;
        kept = Alive(dropped);
        True(kept <= 4, kept + " of 20 dropped cards never finalised");
        True(grown < (4L + kept) << 20, "dropped acquisitions keep " + (grown >> 20) + " MB");
    }

    static void ErrorsCarryTheHintsOfTheTool()
    {
        Equal("Register_Card: ERR_DRIVER_OPEN (-13): " + StatusText.Message((short)Status.ERR_DRIVER_OPEN) +
              "; the device \\\\.\\ORVK780W7 could not be opened: no CARD_K780_1 answers at board 7",
              Throws(() => new Card(CardType.K780_1, 7)).Message, "missing board");
        using (var card = new Card(CardType.K780_1))
        {
            var cases = new KeyValuePair<Action, string>[] {
                Case(() => card.ReadVolts(0, InputRange.BI_10V),
                     "CARD_K780_1 analog input ranges: RANGE_BI_5V (-5 .. +5 V), RANGE_BI_2V5 (-2.5 .. +2.5 V), " +
                     "RANGE_BI_1V25 (-1.25 .. +1.25 V), RANGE_BI_0V625 (-0.625 .. +0.625 V), RANGE_UNI_10V (0 .. 10 V), " +
                     "RANGE_UNI_5V (0 .. 5 V), RANGE_UNI_2V5 (0 .. 2.5 V), RANGE_UNI_1V25 (0 .. 1.25 V)"),
                Case(() => card.ReadVolts(99, InputRange.BI_5V), "CARD_K780_1 has 32 analog input channels (0..31)"),
                Case(() => card.Acquire(new ushort[] { 0 }, InputRange.BI_5V, 10, 1e9),
                     "CARD_K780_1: at most 330000 samples/s (all channels together), and above 0"),
                Case(() => card.AcquireRaw(new ushort[] { 0 }, InputRange.BI_5V, 600000, 1000.0),
                     "the driver buffer holds 524288 samples; use Card.Stream for more"),
                Case(() => card.CounterRead(7), "CARD_K780_1 has counters 0..2"),
                Case(() => card.WriteVolts(5, 1.0), "CARD_K780_1 has 2 analog output channels (0..1)"),
            };
            foreach (KeyValuePair<Action, string> c in cases) Equal(c.Value, Throws(c.Key).Hint, "hint");
        }
    }

    static KeyValuePair<Action, string> Case(Action action, string hint)
    {
        return new KeyValuePair<Action, string>(action, hint);
    }

    static void AnalogOutputOutsideTheConverterIsRefusedWithItsLimits()
    {
        using (var card = new Card(CardType.K780_1))
        {
            double[] limits = card.OutputLimits(0);
            // +-10 V over 12 bits, within a code (the library truncates towards zero).
            True(limits != null && Math.Abs(limits[0] + 10) < 20.0 / 4095 && Math.Abs(limits[1] - 10) < 20.0 / 4095,
                 "limits " + (limits == null ? "none" : limits[0] + " .. " + limits[1]));
            short before = card.VoltsToCode(0, 1.0);
            foreach (double volts in new[] { 12.0, -10.5, 1e9 })
            {
                string message = null;
                try { card.WriteVolts(0, volts); }
                catch (ArgumentOutOfRangeException error) { message = error.Message; }
                True(message != null && message.Contains("is outside what its converter produces, -10 .. 10 V (codes 0..4095)") &&
                     message.Contains("nothing was written"), volts + ": " + message);
            }
            card.WriteVolts(0, 9.99);  // inside: written as before
            card.WriteVolts(0, -10.0);
            Equal(before, card.VoltsToCode(0, 1.0), "the conversion itself unchanged");
        }
    }

    // The driver's describe request on ORVEX-IO.dll, with the kernel32 calls replaced: the
    // simulated driver's reply stands in for the card's.
    sealed class FakeDevices : IDeviceAccess
    {
        public readonly List<string> Calls = new List<string>();
        public byte[] Reply;
        public short Refusal;

        public IntPtr Open(string path)
        {
            Calls.Add("open " + path);
            return path.EndsWith("W0", StringComparison.Ordinal) ? new IntPtr(42) : IntPtr.Zero;
        }

        public bool Control(IntPtr device, uint code, byte[] block)
        {
            bool zeroed = Array.TrueForAll(block, b => b == 0);
            Calls.Add(string.Format("control {0} 0x{1:X8} {2} {3}", device, code, block.Length, zeroed ? "zeroed" : "dirty"));
            if (Refusal != 0)
            {
                block[0] = (byte)Refusal;
                block[1] = (byte)(Refusal >> 8);
                return false;
            }
            Array.Copy(Reply, block, block.Length);
            return true;
        }

        public void Close(IntPtr device) { Calls.Add("close " + device); }
    }

    static void DescribeThroughTheDriverOnTheRealLibrary()
    {
        var reply = new byte[InfoLayout.Size];
        Equal((short)0, SimulatedMethods.SIM_DescribeCard((ushort)CardType.K850_1, 0, reply, (uint)reply.Length), "sim");
        var devices = new FakeDevices { Reply = reply };
        byte[] got = Describer.DriverReply(CardType.K850_1, 0, devices);
        Equal(string.Join("|", new[] { "open \\\\.\\ORVK850W0", "control 42 0x" + InfoLayout.DescribeCode.ToString("X8") +
                                       " 296 zeroed", "close 42" }), string.Join("|", devices.Calls.ToArray()), "requests");
        Equal(CardDescription.Decode(reply, CardType.K850_1, 0, null).ToJson(),
              CardDescription.Decode(got, CardType.K850_1, 0, null).ToJson(), "description");
        OrvexException missing = Throws(() => Describer.DriverReply(CardType.K850_1, 3, devices));
        Equal((short)Status.ERR_DRIVER_OPEN, missing.Code, "no device");
        Equal("the device \\\\.\\ORVK850W3 could not be opened", missing.Hint, "its path");
        devices.Refusal = -1234;
        Equal((short)-1234, Throws(() => Describer.DriverReply(CardType.K850_1, 0, devices)).Code, "refused");
        // One entry per device path: the variants of a type are listed under the first.
        var present = new List<string>();
        foreach (CardPresent card in Describer.Cards(new FakeDevices())) present.Add(card.Type + " " + card.Board);
        True(present.Contains("K850_1 0") && !present.Contains("K850_2 0") && !present.Contains("K850_1 1"),
             string.Join(", ", present.ToArray()));
        // Whatever the reply holds, the description reads inside it: counts past the 20 slots,
        // names without their NUL.
        var wild = new byte[InfoLayout.Size];
        for (int i = 0; i < wild.Length; ++i) wild[i] = 0xFF;
        CardDescription d = CardDescription.Decode(wild, CardType.K850_1, 0, null);
        Equal(InfoLayout.RangeSlots, d.AnalogInput.Ranges.Length, "range slots");
        Equal(InfoLayout.NameWidth - 1, d.AnalogInput.Event.Length, "name field");
    }

    // For the suite: the descriptions and the card list as JSON, to compare with the tool's.
    static int PrintInfo(string[] types)
    {
        foreach (string type in types)
            using (var card = new Card((CardType)Enum.Parse(typeof(CardType), type)))
                Console.WriteLine(card.Info.ToJson());
        var cards = new List<string>();
        foreach (CardPresent c in Card.Cards())
            cards.Add(string.Format("{{\"path\":\"{0}\",\"type\":\"CARD_{1}\",\"board\":{2}}}",
                                    c.Path.Replace("\\", "\\\\"), c.Type, c.Board));
        Console.WriteLine("[" + string.Join(",", cards.ToArray()) + "]");
        return 0;
    }

    static int Main(string[] only)
    {
        if (only.Length > 0 && only[0] == "--info") return PrintInfo(only.Skip(1).ToArray());
        int passed = 0, failed = 0;
        foreach (MethodInfo test in typeof(Tests).GetMethods(BindingFlags.Static | BindingFlags.NonPublic))
        {
            if (test.Name == "Main" || test.Name.Contains("<") || test.ReturnType != typeof(void) ||
                test.GetParameters().Length != 0) continue;
            if (only.Length > 0 && Array.IndexOf(only, test.Name) < 0) continue;
            try
            {
                test.Invoke(null, null);
                ++passed;
                Console.WriteLine("ok   " + test.Name);
            }
            catch (TargetInvocationException error)
            {
                ++failed;
                Console.WriteLine("FAIL " + test.Name + ": " + error.InnerException);
            }
        }
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
