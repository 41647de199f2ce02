// Acquire four channels of a CARD_K780_1 and print the first scans in volts.
using System;
using OrvexIO;

static class AcquireVolts
{
    static int Main()
    {
        try
        {
            using (var card = new Card(CardType.K780_1))
            {
                ushort[] channels = { 0, 1, 2, 3 };
                double[,] volts = card.Acquire(channels, InputRange.BI_5V, 1000, 100000.0);
                Console.WriteLine("{0} scans of {1} channels at 100000 samples/s", volts.GetLength(0),
                                  channels.Length);
                for (int scan = 0; scan < 4; ++scan)
                {
                    Console.Write("scan {0}:", scan);
                    for (int c = 0; c < channels.Length; ++c) Console.Write(" {0,10:F6} V", volts[scan, c]);
                    Console.WriteLine();
                }
            }
            return 0;
        }
        catch (OrvexException error)
        {
            Console.Error.WriteLine(error.Message);
            return 1;
        }
        catch (DllNotFoundException)
        {
            Console.Error.WriteLine("ORVEX-IO.dll was not found: " + NativeLibrary.Missing);
            return 1;
        }
        catch (BadImageFormatException)
        {
            Console.Error.WriteLine("ORVEX-IO.dll is of the other pointer size: " + NativeLibrary.Missing);
            return 1;
        }
    }
}
