using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;

namespace OrvexIO
{
    /// <summary>A field of the describe reply: its name, offset, width in bytes and sign.</summary>
    public struct InfoField
    {
        public InfoField(string name, int offset, int width, bool signed)
        {
            Name = name;
            Offset = offset;
            Width = width;
            Signed = signed;
        }

        public readonly string Name;
        public readonly int Offset;
        public readonly int Width;
        public readonly bool Signed;
    }

    /// <summary>An analog-input range of a card: its code, the driver's setting and its span.</summary>
    public sealed class RangeInfo
    {
        public ushort Code { get; internal set; }
        public ushort Setting { get; internal set; }
        /// <summary>"RANGE_BI_5V", or null for a code the library does not know.</summary>
        public string Name { get; internal set; }
        public double? Low { get; internal set; }
        public double? High { get; internal set; }
    }

    /// <summary>One function family of a card as its driver reports it.</summary>
    public sealed class FamilyInfo
    {
        public bool Supported { get; internal set; }
        /// <summary>Channels (analog) or ports (digital).</summary>
        public int Count { get; internal set; }
        public int Bits { get; internal set; }
        /// <summary>Bytes per sample in the caller's buffer.</summary>
        public int Bytes { get; internal set; }
        /// <summary>Channel lists and scans (analog input only; null elsewhere).</summary>
        public bool? Lists { get; internal set; }
        public bool Continuous { get; internal set; }
        /// <summary>The driver's buffer in bytes, for a continuous family; else null.</summary>
        public long? BufferBytes { get; internal set; }
        public string Event { get; internal set; }
        /// <summary>The analog-input ranges (null for the other families).</summary>
        public RangeInfo[] Ranges { get; internal set; }
    }

    /// <summary>
    /// What a card's driver reports about it, with the meanings of <c>orvex info --json</c>
    /// (<see cref="ToJson"/> writes it with the same keys) and of Python's <c>Card.info()</c>.
    /// </summary>
    public sealed class CardDescription
    {
        public CardType Type { get; private set; }
        /// <summary>"CARD_K780_1".</summary>
        public string TypeName { get { return "CARD_" + Type; } }
        public int Board { get; private set; }
        /// <summary>The handle, when the card is registered.</summary>
        public int? Handle { get; private set; }
        public uint BaseClockKHz { get; private set; }
        /// <summary>The catalogue's top rate (samples/s of all channels together), or null.</summary>
        public double? MaxRate { get; private set; }
        public FamilyInfo AnalogInput { get; private set; }
        public FamilyInfo AnalogOutput { get; private set; }
        public FamilyInfo DigitalInput { get; private set; }
        public FamilyInfo DigitalOutput { get; private set; }
        public int CounterCount { get; private set; }
        public int FirstCounter { get; private set; }
        /// <summary>"INT1" and "INT2" with their event names; empty without interrupt events.</summary>
        public IDictionary<string, string> Interrupts { get; private set; }
        /// <summary>The auxiliary event's name, or null.</summary>
        public string AuxEvent { get; private set; }

        static long Number(byte[] reply, int offset, int width, bool signed)
        {
            ulong value = 0;
            for (int i = width - 1; i >= 0; --i) value = (value << 8) | reply[offset + i];
            if (signed && width < 8 && (value & (1UL << (width * 8 - 1))) != 0) value |= ~0UL << (width * 8);
            return (long)value;
        }

        static string Name(byte[] reply, int offset)
        {
            int end = offset;
            while (end < offset + InfoLayout.NameWidth - 1 && reply[end] != 0) ++end;  // always NUL-ended
            return Encoding.GetEncoding(28591).GetString(reply, offset, end - offset);
        }

        static Dictionary<string, object> Fields(byte[] reply, InfoField[] fields, int at)
        {
            var out_ = new Dictionary<string, object>();
            foreach (InfoField f in fields)
                out_[f.Name] = f.Width == InfoLayout.NameWidth ? (object)Name(reply, at + f.Offset)
                                                               : Number(reply, at + f.Offset, f.Width, f.Signed);
            return out_;
        }

        static FamilyInfo Family(byte[] reply, int at, CardType type, bool analogInput)
        {
            Dictionary<string, object> caps = Fields(reply, InfoLayout.CapsFields, at);
            var flags = (Caps)(long)caps["flags"];
            var family = new FamilyInfo { Supported = (flags & Caps.CAP_SUPPORTED) != 0 };
            if (!family.Supported) return family;
            family.Count = (int)(long)caps["channelCount"];
            family.Bits = (int)(long)caps["sampleBits"];
            family.Bytes = analogInput && Catalog.WideSamples(type) ? 4 : (family.Bits + 7) / 8;
            if (analogInput) family.Lists = (flags & Caps.CAP_LIST) != 0;
            family.Continuous = (flags & Caps.CAP_CONTINUOUS) != 0;
            // The H560 drivers count their buffer in units of 256 bytes.
            if (family.Continuous)
                family.BufferBytes = (long)caps["bufferSize"] *
                                     (type == CardType.H560A || type == CardType.H560B ? 256 : 1);
            family.Event = (string)caps["eventName"];
            return family;
        }

        /// <summary>
        /// Decodes a describe reply of <see cref="InfoLayout.Size"/> bytes. Whatever it holds,
        /// nothing outside the reply, its 20 range slots or a 16-byte name is read.
        /// </summary>
        public static CardDescription Decode(byte[] reply, CardType type, int board, int? handle)
        {
            if (reply == null || reply.Length != InfoLayout.Size)
                throw new ArgumentException(string.Format("a describe reply is {0} bytes", InfoLayout.Size));
            Dictionary<string, object> top = Fields(reply, InfoLayout.Fields, 0);
            var d = new CardDescription
            {
                Type = type, Board = board, Handle = handle,
                BaseClockKHz = (uint)(long)top["baseClock"], MaxRate = CatalogFacts.MaxRate(type),
                CounterCount = (int)(long)top["counterCount"], FirstCounter = CatalogFacts.FirstCounter(type),
                Interrupts = new Dictionary<string, string>(),
            };
            var families = new FamilyInfo[InfoLayout.Families.Length];
            for (int i = 0; i < families.Length; ++i)
                families[i] = Family(reply, InfoLayout.FamilyBases[i], type, InfoLayout.Families[i] == "aiCaps");
            d.AnalogInput = families[Array.IndexOf(InfoLayout.Families, "aiCaps")];
            d.AnalogOutput = families[Array.IndexOf(InfoLayout.Families, "aoCaps")];
            d.DigitalInput = families[Array.IndexOf(InfoLayout.Families, "diCaps")];
            d.DigitalOutput = families[Array.IndexOf(InfoLayout.Families, "doCaps")];
            if (d.AnalogInput.Supported)
            {
                int entries = (int)Math.Min((long)top["rangeCount"], InfoLayout.RangeSlots);
                d.AnalogInput.Ranges = new RangeInfo[entries];
                for (int i = 0; i < entries; ++i)
                {
                    Dictionary<string, object> e = Fields(reply, InfoLayout.RangeFields,
                                                          InfoLayout.RangeBase + InfoLayout.RangeSize * i);
                    var range = new RangeInfo { Code = (ushort)(long)e["code"], Setting = (ushort)(long)e["setting"] };
                    double[] span = CatalogFacts.RangeSpan(range.Code);
                    if (span != null)
                    {
                        range.Name = "RANGE_" + (InputRange)range.Code;
                        range.Low = span[0];
                        range.High = span[1];
                    }
                    d.AnalogInput.Ranges[i] = range;
                }
            }
            if ((long)top["hasIntEvents"] != 0)
            {
                d.Interrupts["INT1"] = (string)top["int1EventName"];
                d.Interrupts["INT2"] = (string)top["int2EventName"];
            }
            if ((long)top["hasAuxEvent"] != 0) d.AuxEvent = (string)top["auxEventName"];
            return d;
        }

        /// <summary>The description as <c>orvex info --json</c> writes it (keys, order and meanings).</summary>
        public string ToJson()
        {
            var j = new Json();
            j.Open('{');
            j.Key("type").Text(TypeName);
            j.Key("board").Raw(Board.ToString(CultureInfo.InvariantCulture));
            if (Handle.HasValue) j.Key("handle").Raw(Handle.Value.ToString(CultureInfo.InvariantCulture));
            j.Key("baseClockKHz").Raw(BaseClockKHz.ToString(CultureInfo.InvariantCulture));
            if (MaxRate.HasValue) j.Key("maxRate").Number(MaxRate.Value);
            FamilyJson(j, "analogInput", AnalogInput);
            FamilyJson(j, "analogOutput", AnalogOutput);
            FamilyJson(j, "digitalInput", DigitalInput);
            FamilyJson(j, "digitalOutput", DigitalOutput);
            j.Key("counters").Open('{');
            j.Key("count").Raw(CounterCount.ToString(CultureInfo.InvariantCulture));
            j.Key("first").Raw(FirstCounter.ToString(CultureInfo.InvariantCulture));
            j.Close('}');
            j.Key("interrupts").Open('{');
            foreach (KeyValuePair<string, string> source in Interrupts) j.Key(source.Key).Text(source.Value);
            j.Close('}');
            if (AuxEvent != null) j.Key("auxEvent").Text(AuxEvent);
            j.Close('}');
            return j.ToString();
        }

        static void FamilyJson(Json j, string key, FamilyInfo f)
        {
            j.Key(key).Open('{');
            j.Key("supported").Raw(f.Supported ? "true" : "false");
            if (f.Supported)
            {
                j.Key("count").Raw(f.Count.ToString(CultureInfo.InvariantCulture));
                j.Key("bits").Raw(f.Bits.ToString(CultureInfo.InvariantCulture));
                j.Key("bytes").Raw(f.Bytes.ToString(CultureInfo.InvariantCulture));
                if (f.Lists.HasValue) j.Key("lists").Raw(f.Lists.Value ? "true" : "false");
                j.Key("continuous").Raw(f.Continuous ? "true" : "false");
                if (f.BufferBytes.HasValue) j.Key("bufferBytes").Raw(f.BufferBytes.Value.ToString(CultureInfo.InvariantCulture));
                j.Key("event").Text(f.Event);
                if (f.Ranges != null)
                {
                    j.Key("ranges").Open('[');
                    foreach (RangeInfo r in f.Ranges)
                    {
                        j.Item().Open('{');
                        j.Key("code").Raw(r.Code.ToString(CultureInfo.InvariantCulture));
                        j.Key("setting").Raw(r.Setting.ToString(CultureInfo.InvariantCulture));
                        if (r.Name != null)
                        {
                            j.Key("name").Text(r.Name);
                            j.Key("low").Number(r.Low.Value);
                            j.Key("high").Number(r.High.Value);
                        }
                        j.Close('}');
                    }
                    j.Close(']');
                }
            }
            j.Close('}');
        }

        /// <summary>A compact JSON writer: enough for a description.</summary>
        sealed class Json
        {
            readonly StringBuilder text = new StringBuilder();
            bool first = true;

            public Json Key(string key)
            {
                Item();
                Quote(key);
                text.Append(':');
                return this;
            }

            public Json Item()
            {
                if (!first) text.Append(',');
                first = false;
                return this;
            }

            public void Open(char bracket)
            {
                text.Append(bracket);
                first = true;
            }

            public void Close(char bracket)
            {
                text.Append(bracket);
                first = false;
            }

            public void Raw(string value) { text.Append(value); }

            public void Number(double value) { text.Append(value.ToString("R", CultureInfo.InvariantCulture)); }

            public void Text(string value) { Quote(value); }

            void Quote(string value)
            {
                text.Append('"');
                foreach (char c in value)
                {
                    if (c == '"' || c == '\\') text.Append('\\').Append(c);
                    else if (c < 0x20 || c > 0x7E) text.AppendFormat("\\u{0:x4}", (int)c);
                    else text.Append(c);
                }
                text.Append('"');
            }

            public override string ToString() { return text.ToString(); }
        }
    }

    /// <summary>A card that answers: its device path, type and board (as <c>orvex cards</c>).</summary>
    public sealed class CardPresent
    {
        public string Path { get; internal set; }
        public CardType Type { get; internal set; }
        public int Board { get; internal set; }
    }

    /// <summary>
    /// The three kernel32 calls with which a card's driver is asked for its description on
    /// Windows; replaced in tests, where there is no driver to ask.
    /// </summary>
    public interface IDeviceAccess
    {
        /// <summary>Opens a device for reading and writing, unshared; IntPtr.Zero when it cannot.</summary>
        IntPtr Open(string path);
        /// <summary>Sends a request with <paramref name="block"/> in and out; false when it fails.</summary>
        bool Control(IntPtr device, uint code, byte[] block);
        void Close(IntPtr device);
    }

    /// <summary>Asks cards' drivers for their description, where the loaded library can.</summary>
    public static class Describer
    {
        sealed class Kernel32 : IDeviceAccess
        {
            const uint GenericRead = 0x80000000, GenericWrite = 0x40000000, OpenExisting = 3, Normal = 0x80;

            [DllImport("kernel32", SetLastError = true, CharSet = CharSet.Ansi, BestFitMapping = false)]
            static extern IntPtr CreateFileA(string path, uint access, uint share, IntPtr security, uint disposition,
                                             uint flags, IntPtr template);

            [DllImport("kernel32", SetLastError = true)]
            [return: MarshalAs(UnmanagedType.Bool)]
            static extern bool DeviceIoControl(IntPtr device, uint code, byte[] input, uint inputBytes, byte[] output,
                                               uint outputBytes, out uint returned, IntPtr overlapped);

            [DllImport("kernel32", SetLastError = true)]
            [return: MarshalAs(UnmanagedType.Bool)]
            static extern bool CloseHandle(IntPtr handle);

            public IntPtr Open(string path)
            {
                IntPtr device = CreateFileA(path, GenericRead | GenericWrite, 0, IntPtr.Zero, OpenExisting, Normal,
                                            IntPtr.Zero);
                return device == new IntPtr(-1) ? IntPtr.Zero : device;
            }

            public bool Control(IntPtr device, uint code, byte[] block)
            {
                uint returned;
                return DeviceIoControl(device, code, block, (uint)block.Length, block, (uint)block.Length,
                                       out returned, IntPtr.Zero);
            }

            public void Close(IntPtr device) { CloseHandle(device); }
        }

        static bool? simulated;

        /// <summary>The driver access used where the library is ORVEX-IO.dll (kernel32 by default).</summary>
        public static IDeviceAccess Devices { get; set; }

        /// <summary>Whether the loaded library is the simulated one (it exports SIM_DescribeCard).</summary>
        public static bool Simulated
        {
            get
            {
                if (!simulated.HasValue)
                {
                    NativeLibrary.Choose();
                    try
                    {
                        SimulatedMethods.SIM_DescribeCard(0xFFFF, 0, null, 0);  // refused, nothing sent
                        simulated = true;
                    }
                    catch (EntryPointNotFoundException) { simulated = false; }
                }
                return simulated.Value;
            }
        }

        static IDeviceAccess DevicesOrKernel32()
        {
            if (Devices != null) return Devices;
            if (Environment.OSVersion.Platform != PlatformID.Win32NT)
                throw new PlatformNotSupportedException(
                    "this library cannot describe a card: use the simulated library, or ORVEX-IO.dll on Windows");
            return Devices = new Kernel32();
        }

        /// <summary>The device path the library opens for a card: \\.\NAME then W and the board in hex.</summary>
        public static string DevicePath(CardType type, int board)
        {
            return string.Format(CultureInfo.InvariantCulture, "\\\\.\\{0}W{1:x}", CatalogFacts.DeviceName(type), board);
        }

        /// <summary>
        /// The describe reply of a card, from the simulated library or, with ORVEX-IO.dll, from
        /// its driver as the library asks at registration: the device opened for reading and
        /// writing, unshared; the describe request with a zeroed block; the device closed.
        /// With ORVEX-IO.dll it must be asked before the card is registered (the library keeps
        /// the device to itself). Throws <see cref="OrvexException"/> as registration would fail.
        /// </summary>
        public static byte[] Reply(CardType type, int board)
        {
            var block = new byte[InfoLayout.Size];
            if (Simulated)
            {
                OrvexException.Check(SimulatedMethods.SIM_DescribeCard((ushort)type, (ushort)board, block,
                                                                       (uint)block.Length), "SIM_DescribeCard");
                return block;
            }
            return DriverReply(type, board, DevicesOrKernel32());
        }

        /// <summary>The describe reply asked of the card's driver through <paramref name="devices"/>.</summary>
        public static byte[] DriverReply(CardType type, int board, IDeviceAccess devices)
        {
            var block = new byte[InfoLayout.Size];
            string path = DevicePath(type, board);
            IntPtr device = devices.Open(path);
            if (device == IntPtr.Zero)
                throw new OrvexException((short)Status.ERR_DRIVER_OPEN, "CreateFileA",
                                         string.Format("the device {0} could not be opened", path));
            bool done;
            try { done = devices.Control(device, InfoLayout.DescribeCode, block); }
            finally { devices.Close(device); }
            if (!done)
            {
                short status = (short)(block[0] | block[1] << 8);
                throw new OrvexException(status < 0 ? status : (short)Status.ERR_DRIVER_OPEN, "DeviceIoControl");
            }
            return block;
        }

        /// <summary>
        /// The cards present, as <c>orvex cards</c> lists them: every device that answers at
        /// boards 0..15, once per device path (the variants of a type share it, listed under the
        /// first type). On the simulated library the cards of its configuration, asked without
        /// registering them; with ORVEX-IO.dll the devices that open.
        /// </summary>
        public static IList<CardPresent> Cards()
        {
            return Simulated ? Cards(null) : Cards(DevicesOrKernel32());
        }

        /// <summary>The cards whose devices open through <paramref name="devices"/> (null: the simulated library's).</summary>
        public static IList<CardPresent> Cards(IDeviceAccess devices)
        {
            var found = new List<CardPresent>();
            var seen = new HashSet<string>();
            bool sim = devices == null;
            foreach (CardType type in Enum.GetValues(typeof(CardType)))
            {
                if (CatalogFacts.DeviceName(type) == null) continue;
                for (int board = 0; board < 16; ++board)
                {
                    string path = DevicePath(type, board);
                    if (seen.Contains(path)) continue;
                    if (sim)
                    {
                        var block = new byte[InfoLayout.Size];
                        if (SimulatedMethods.SIM_DescribeCard((ushort)type, (ushort)board, block, (uint)block.Length) != 0)
                            continue;
                    }
                    else
                    {
                        IntPtr device = devices.Open(path);
                        if (device == IntPtr.Zero) continue;
                        devices.Close(device);
                    }
                    seen.Add(path);
                    found.Add(new CardPresent { Path = path, Type = type, Board = board });
                }
            }
            return found;
        }
    }
}
