// The C# binding's stream at 10 MS/s (CARD_K850_1 on the simulation's real-time clock): the
// processor time of the process while DoubleBufferStream.Run takes the halves, in % of one core
// (the goal: at most 3 %). Built and run by bench/dotnet/stream_bench.sh.
using System;
using System.Diagnostics;
using OrvexIO;

static class StreamBench
{
    static int Main()
    {
        const double rate = 10e6;
        using (var card = new Card(CardType.K850_1))
        {
            int half = 2097152;  // half the driver's buffer
            int halves = (int)(2.0 * rate / half);
            var shares = new double[3];
            for (int round = 0; round < shares.Length; ++round)
            {
                using (DoubleBufferStream stream = card.Stream(new ushort[] { 0 }, InputRange.BI_5V, half, rate))
                {
                    Process self = Process.GetCurrentProcess();
                    TimeSpan cpu0 = self.TotalProcessorTime;
                    var wall = Stopwatch.StartNew();
                    if (stream.Run(halves) != halves) return 1;
                    self.Refresh();
                    shares[round] = 100 * (self.TotalProcessorTime - cpu0).TotalSeconds / wall.Elapsed.TotalSeconds;
                    if (stream.Lost != 0 || stream.Late != 0) return 2;
                }
            }
            Array.Sort(shares);
            Console.WriteLine("C# stream at 10 MS/s, halves of {0} samples, {1} halves, 3 rounds (volts " +
                              "events off): min {2:F1} %, median {3:F1} % of a core", half, halves, shares[0], shares[1]);
        }
        return 0;
    }
}
