using System;
using System.IO;
using System.Runtime.InteropServices;

namespace OrvexIO
{
    /// <summary>
    /// Chooses the native library for the process's pointer size on Windows: ORVEX-IO.dll is
    /// built twice (32- and 64-bit) and a process can load only its own kind. The NuGet
    /// package puts them under runtimes\win-x86\native and runtimes\win-x64\native beside the
    /// application; the one that matches <see cref="Environment.Is64BitProcess"/> is loaded by
    /// its full path before the first call, so the calls' plain name resolves to it. Without
    /// such a folder the system's search for ORVEX-IO.dll applies as before.
    /// </summary>
    public static class NativeLibrary
    {
        static readonly object gate = new object();
        static bool chosen;

        [DllImport("kernel32", SetLastError = true, CharSet = CharSet.Unicode)]
        static extern IntPtr LoadLibraryW(string path);

        /// <summary>The runtime identifier of this process's native DLL: "win-x64" or "win-x86".</summary>
        public static string RuntimeIdentifier
        {
            get { return Environment.Is64BitProcess ? "win-x64" : "win-x86"; }
        }

        /// <summary>The sentence for a process whose pointer size has no DLL.</summary>
        public static string Missing
        {
            get
            {
                return string.Format("a {0}-bit process needs the {0}-bit ORVEX-IO.dll (runtimes\\{1}\\native " +
                                     "beside the application, the application's folder, or PATH)",
                                     Environment.Is64BitProcess ? 64 : 32, RuntimeIdentifier);
            }
        }

        /// <summary>Loads the DLL of this process's pointer size once, where the package put it.</summary>
        internal static void Choose()
        {
            lock (gate)
            {
                if (chosen) return;
                chosen = true;
                if (Environment.OSVersion.Platform != PlatformID.Win32NT) return;  // Mono maps the name
                string path = Path.Combine(AppDomain.CurrentDomain.BaseDirectory,
                                           Path.Combine("runtimes", Path.Combine(RuntimeIdentifier,
                                                        Path.Combine("native", "ORVEX-IO.dll"))));
                if (File.Exists(path)) LoadLibraryW(path);
            }
        }
    }
}
