using System;

namespace OrvexIO
{
    /// <summary>Names and sentences of the status codes, as orvex-io-status.h gives them.</summary>
    public static partial class StatusText
    {
        /// <summary>"ERR_BAD_RANGE", or "DRIVER_STATUS" for a driver's status word.</summary>
        public static string Name(short code) { return NameOf(code); }

        /// <summary>The sentence that explains the code.</summary>
        public static string Message(short code) { return MessageOf(code); }
    }

    /// <summary>A call returned a status other than NO_ERROR.</summary>
    public class OrvexException : Exception
    {
        public OrvexException(short code, string call)
            : this(code, call, null)
        {
        }

        /// <summary>A status with a hint: what would work instead.</summary>
        public OrvexException(short code, string call, string hint)
            : base(Describe(code, call) + (hint == null ? "" : "; " + hint))
        {
            Code = code;
            StatusName = StatusText.Name(code);
            StatusMessage = StatusText.Message(code);
            Call = call;
            Hint = hint;
        }

        /// <summary>What would work instead, or null.</summary>
        public string Hint { get; private set; }

        /// <summary>The status: one of the library's codes or the driver's status word.</summary>
        public short Code { get; private set; }
        public string StatusName { get; private set; }
        public string StatusMessage { get; private set; }
        /// <summary>The exported call that returned it.</summary>
        public string Call { get; private set; }

        static string Describe(short code, string call)
        {
            string name = StatusText.Name(code);
            string word = name == "DRIVER_STATUS" ? string.Format(" (0x{0:X4})", (ushort)code) : "";
            return string.Format("{0}: {1} ({2}){3}: {4}", call, name, code, word,
                                 StatusText.Message(code));
        }

        internal static void Check(short status, string call)
        {
            if (status != 0) throw new OrvexException(status, call);
        }
    }
}
