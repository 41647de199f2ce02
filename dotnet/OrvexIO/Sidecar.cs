// The sidecar FILE.json beside a file of samples the library wrote, as the tool writes it: what
// the file holds and how raw codes become volts, so that `orvex plot` and `orvex convert` read
// it without the card. The keys and their meanings are the tool's; this file is the C# binding's
// one home for them.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Text;

namespace OrvexIO
{
    /// <summary>A range's conversion: code = ((signed ? int16(raw) : raw &amp; mask) &gt;&gt; shift) + offset;
    /// volts = code * factor.</summary>
    public sealed class VoltConversion
    {
        public uint Mask;
        public bool Signed;
        public int Shift;
        public int Offset;
        public double Factor;

        public double Volts(uint raw)
        {
            int value = Signed ? (short)(raw & 0xFFFF) : (int)(raw & Mask);
            return ((value >> Shift) + Offset) * Factor;
        }

        /// <summary>The form the library applies to a range, found by asking <paramref name="scale"/>
        /// (AI_VScale) about the probes; null when no form of the library's cards matches them all.</summary>
        public static VoltConversion Probe(Func<uint, double> scale)
        {
            var seen = new double[Catalog.VoltProbes.Length];
            for (int i = 0; i < seen.Length; ++i) seen[i] = scale(Catalog.VoltProbes[i]);
            foreach (int[] form in Catalog.VoltForms)
            {
                var c = new VoltConversion
                {
                    Mask = (uint)form[0], Signed = form[1] != 0, Shift = form[2], Offset = form[3],
                    Factor = scale((uint)form[4]),
                };
                bool all = true;
                for (int i = 0; i < seen.Length && all; ++i) all = c.Volts(Catalog.VoltProbes[i]) == seen[i];
                if (all) return c;
            }
            return null;
        }
    }

    /// <summary>Writes the tool's sidecar of the library's text file.</summary>
    public static class Sidecar
    {
        const string Formula =
            "code = ((signed ? int16(raw & 0xFFFF) : raw & mask) >> shift) + offset; volts = code * factor";

        /// <summary>The rate the card's timer really runs at for <paramref name="rate"/>: its base clock
        /// divided by the whole divisor the library sets (the rate asked for when the clock is 0).</summary>
        public static double TimerRate(uint baseClockKHz, double rate)
        {
            double clock = baseClockKHz * 1000.0;
            if (clock <= 0) return rate;
            return clock / Math.Max(1.0, Math.Truncate(clock / rate));
        }

        /// <summary>The samples of a text file: its words.</summary>
        public static ulong CountSamples(string path)
        {
            ulong samples = 0;
            foreach (string line in File.ReadLines(path))
                foreach (string word in line.Split((char[])null, StringSplitOptions.RemoveEmptyEntries))
                    if (word.Length > 0) ++samples;
            return samples;
        }

        static string Number(double value)
        {
            return value.ToString("R", CultureInfo.InvariantCulture);
        }

        static string Text(string value)
        {
            var s = new StringBuilder("\"");
            foreach (char c in value)
            {
                if (c == '"' || c == '\\') s.Append('\\').Append(c);
                else if (c < ' ') s.AppendFormat("\\u{0:x4}", (int)c);
                else s.Append(c);
            }
            return s.Append('"').ToString();
        }

        /// <summary>Writes PATH.json for the library's text file of scans of <paramref name="channels"/>
        /// in <paramref name="ranges"/>; false, writing nothing, beside anything but a regular file
        /// (a device, a pipe).</summary>
        public static bool WriteText(string path, CardType card, ushort board, ushort[] channels, ushort[] ranges,
                                     Func<ushort, VoltConversion> conversion, double requestedRate,
                                     double cardRate, int sampleBytes, string started, string tool)
        {
            if (!IsRegularFile(path)) return false;
            var s = new StringBuilder();
            s.Append("{\n  \"orvexSampleFile\": 1,\n");
            s.Append("  \"tool\": ").Append(Text(tool)).Append(",\n");
            s.Append("  \"format\": \"text\",\n");
            s.Append("  \"card\": ").Append(Text("CARD_" + card)).Append(",\n");
            s.Append("  \"board\": ").Append(board).Append(",\n");
            s.Append("  \"input\": \"analog\",\n");
            s.Append("  \"channels\": [").Append(string.Join(", ", channels)).Append("],\n");
            s.Append("  \"rate\": {\"requested\": ").Append(Number(requestedRate))
             .Append(", \"card\": ").Append(Number(cardRate))
             .Append(", \"perChannel\": ").Append(Number(cardRate / channels.Length))
             .Append(", \"unit\": \"samples/s; requested and card: all channels together\"},\n");
            s.Append("  \"started\": ").Append(Text(started)).Append(",\n");
            s.Append("  \"sampleBytes\": ").Append(sampleBytes).Append(",\n");
            s.Append("  \"samples\": ").Append(CountSamples(path)).Append(",\n");
            s.Append("  \"interrupted\": false,\n");
            s.Append("  \"layout\": \"decimal raw samples, one scan per line\",\n");
            s.Append("  \"toVolts\": ").Append(Text(Formula)).Append(",\n");
            s.Append("  \"entries\": [");
            for (int i = 0; i < channels.Length; ++i)
            {
                s.Append(i == 0 ? "\n" : ",\n");
                s.Append("    {\"channel\": ").Append(channels[i]).Append(", \"range\": {\"code\": ").Append(ranges[i]);
                if (Enum.IsDefined(typeof(InputRange), ranges[i]))
                {
                    var range = (InputRange)ranges[i];
                    double[] span = Catalog.RangeSpan(range);
                    s.Append(", \"name\": ").Append(Text("RANGE_" + range))
                     .Append(", \"low\": ").Append(Number(span[0])).Append(", \"high\": ").Append(Number(span[1]));
                }
                s.Append("}, \"toVolts\": ");
                VoltConversion c = conversion(ranges[i]);
                if (c == null) s.Append("null");
                else
                    s.Append("{\"mask\": ").Append(c.Mask).Append(", \"signed\": ").Append(c.Signed ? "true" : "false")
                     .Append(", \"shift\": ").Append(c.Shift).Append(", \"offset\": ").Append(c.Offset)
                     .Append(", \"factor\": ").Append(Number(c.Factor)).Append('}');
                s.Append('}');
            }
            s.Append("\n  ]\n}\n");
            File.WriteAllText(path + ".json", s.ToString(), new UTF8Encoding(false));
            return true;
        }

        // Whether the path names a regular file, without opening it where opening could block (a FIFO).
        static bool IsRegularFile(string path)
        {
            if (!File.Exists(path)) return false;
            if (Environment.OSVersion.Platform == PlatformID.Unix || Environment.OSVersion.Platform == PlatformID.MacOSX)
            {
                // Mono's own POSIX layer tells devices, FIFOs and sockets from files.
                Type info = Type.GetType("Mono.Unix.UnixFileInfo, Mono.Posix, Version=4.0.0.0, Culture=neutral, " +
                                         "PublicKeyToken=0738eb9f132ed756");
                if (info == null) return false;
                object file = Activator.CreateInstance(info, path);
                return info.GetProperty("FileType").GetValue(file, null).ToString() == "RegularFile";
            }
            if (path.StartsWith(@"\\.\", StringComparison.Ordinal)) return false;  // devices and pipes
            using (var stream = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
                return stream.CanSeek;  // NUL, COM1 and their kin are not
        }
    }
}
