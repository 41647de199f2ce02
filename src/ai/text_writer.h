// The sample text file: one decimal number per sample, each followed by one separator, a line
// feed after every channelsPerScan-th sample of a block and a space after the others. Positions
// count from 0 at the start of every block written, so a block of a length that is not a
// multiple of channelsPerScan ends with a space and the next block continues that line. The
// stream is a text-mode stream: its line feeds reach the disk as the platform's line end.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ai/delivery.h"

namespace orvex::ai {

// Writes one block to the stream. 2-byte samples are written unsigned (0 to 65535), 4-byte
// samples signed (-2147483648 to 2147483647); 1- and 3-byte samples unsigned, wider samples as
// the signed value of their first four bytes. Stream errors are not reported. Formats into a
// buffer of its own and hands the text to the stream in large pieces; allocates nothing.
void writeText(std::FILE* file, const SampleBlock& block, uint16_t channelsPerScan);

}  // namespace orvex::ai
