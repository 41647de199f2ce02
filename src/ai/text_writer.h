// The sample text file: one decimal number per sample, each followed by one separator, a line
// feed after the last sample of each scan (channelsPerScan samples) and a space after the
// others. The position within the scan carries on from one block of the same file to the next,
// so every line holds exactly one scan however the blocks cut the scans. The file is a text
// file: its line feeds reach the disk as the platform's line end.
#pragma once

#include <cstdint>

#include "ai/delivery.h"
#include "core/card_table.h"
#include "platform/platform.h"

namespace orvex::ai {

// Writes one block to the operation's file, its first sample at position `op.column` of a scan of
// `op.channelsPerScan` samples (0 at the start of a file); on return `op.column` is the position
// of the sample after the block. 2-byte samples
// are written unsigned (0 to 65535), 4-byte samples signed (-2147483648 to 2147483647); 1- and
// 3-byte samples unsigned, wider samples as the signed value of their first four bytes. Formats
// into a buffer and hands the text to the file in large pieces: for blocks of more than a few
// hundred samples the buffer is `op.text`, made at the first such block and kept until the file
// is closed. Returns false when a piece could not be handed to the file.
bool writeText(ContOpState& op, const SampleBlock& block);

// The next block starts at sample `position` of a buffer of `bufferSamples` samples (a wrapped
// clear writes from the oldest sample on). When the buffer holds a whole number of scans, that
// sample's channel is `position` modulo the scan length, and the line starts at its column: a
// shorter first line rather than one that joins the end of one scan to the start of the next.
// Otherwise the channel cannot be known and the column is left as it is.
void startAtBufferPosition(ContOpState& op, uint32_t position, uint32_t bufferSamples);

}  // namespace orvex::ai
