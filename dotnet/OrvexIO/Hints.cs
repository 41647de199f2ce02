using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;

namespace OrvexIO
{
    /// <summary>
    /// What would work instead of a failed call, in the words of the <c>orvex</c> tool and of
    /// Python's binding. The facts come from the catalogue (<see cref="CatalogFacts"/>) and the
    /// card's description (<see cref="CardDescription"/>) only.
    /// </summary>
    public static class Hints
    {
        static readonly string[][] Families = {
            new[] { "AI_", "analog input" }, new[] { "AO_", "analog output" },
            new[] { "DI_", "digital input" }, new[] { "DO_", "digital output" },
            new[] { "EDO_", "digital output" }, new[] { "CTR_", "counters" },
        };

        static string FamilyOf(string call)
        {
            if (call.StartsWith("DIO_INT", StringComparison.Ordinal) || call.StartsWith("DIO_Set", StringComparison.Ordinal))
                return "interrupts";
            if (call.StartsWith("DIO_", StringComparison.Ordinal)) return "configurable ports";
            foreach (string[] f in Families)
                if (call.StartsWith(f[0], StringComparison.Ordinal)) return f[1];
            return null;
        }

        static FamilyInfo CapsOf(CardDescription d, string family)
        {
            switch (family)
            {
                case "analog input": return d.AnalogInput;
                case "analog output": return d.AnalogOutput;
                case "digital input": return d.DigitalInput;
                case "digital output": return d.DigitalOutput;
                default: return null;
            }
        }

        static string Volts(double v) { return v.ToString("G6", CultureInfo.InvariantCulture); }

        static string RangeText(RangeInfo r)
        {
            if (r.Name == null) return "range " + r.Code;
            if (r.Low < 0) return string.Format("{0} (-{1} .. +{2} V)", r.Name, Volts(-r.Low.Value), Volts(r.High.Value));
            return string.Format("{0} (0 .. {1} V)", r.Name, Volts(r.High.Value));
        }

        /// <summary>
        /// The hint for <paramref name="status"/> from <paramref name="call"/> on a card of
        /// <paramref name="type"/> at <paramref name="board"/>, whose description is
        /// <paramref name="info"/> (null when unknown); null where there is nothing to add.
        /// </summary>
        public static string For(string call, short status, CardType type, int board, CardDescription info)
        {
            string name = "CARD_" + type;
            if (status == (short)Status.ERR_DRIVER_OPEN && CatalogFacts.DeviceName(type) != null)
                return string.Format("the device {0} could not be opened: no {1} answers at board {2}",
                                     Describer.DevicePath(type, board), name, board);
            if (info == null) return null;
            string family = FamilyOf(call);
            if (family == null) return null;
            FamilyInfo caps = CapsOf(info, family);
            switch ((Status)status)
            {
                case Status.ERR_NOT_SUPPORTED:
                    if (caps != null && !caps.Supported) return name + " has no " + family;
                    if (family == "counters" && info.CounterCount == 0) return name + " has no counters";
                    if (family == "interrupts" && info.Interrupts.Count == 0) return name + " has no interrupt sources";
                    return null;
                case Status.ERR_BAD_CHANNEL:
                    if (caps == null || !caps.Supported || caps.Count == 0) return null;
                    if (family == "digital input" || family == "digital output")
                        return string.Format("{0} has {1} {2} ports (0..{3}), lines 0..{4}", name, caps.Count, family,
                                             caps.Count - 1, caps.Bits - 1);
                    return string.Format("{0} has {1} {2} channels (0..{3})", name, caps.Count, family, caps.Count - 1);
                case Status.ERR_BAD_RANGE:
                    RangeInfo[] ranges = info.AnalogInput.Ranges;
                    if (ranges == null || ranges.Length == 0) return null;
                    return string.Format("{0} {1} ranges: {2}", name, family,
                                         string.Join(", ", ranges.Select(RangeText).ToArray()));
                case Status.ERR_BAD_RATE:
                    if (!info.MaxRate.HasValue) return null;
                    return string.Format(CultureInfo.InvariantCulture,
                                         "{0}: at most {1:F0} samples/s (all channels together), and above 0", name,
                                         info.MaxRate.Value);
                case Status.ERR_COUNT_TOO_LARGE:
                    if (caps != null && caps.Supported && !caps.Continuous) return name + " has no continuous " + family;
                    if (family == "analog input" && caps != null && caps.BufferBytes.HasValue && caps.BufferBytes > 0)
                        return string.Format("the driver buffer holds {0} samples; use Card.Stream for more",
                                             caps.BufferBytes.Value / Math.Max(1, caps.Bytes));
                    return null;
                case Status.ERR_BAD_COUNTER:
                    if (info.CounterCount == 0) return name + " has no counters";
                    return string.Format("{0} has counters {1}..{2}", name, info.FirstCounter,
                                         info.FirstCounter + info.CounterCount - 1);
                default:
                    return null;
            }
        }
    }
}
