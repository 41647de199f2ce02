// The forms of conversion the library's cards use for an analog-input range, for the sidecars of
// files of samples. The tool and the bindings find a range's form by asking the library about
// the probes (AI_VScale) and keeping the first form that gives the same volts for them all.
// Plain macros, so that the bindings' generators read the same table.
#pragma once

// X(mask, signed, shift, offset, raw value whose code is 1): the code is
//   ((signed ? int16(raw & 0xFFFF) : raw & mask) >> shift) + offset
// and the factor comes out of the library exactly as the volts of the last column.
#define ORVEX_VOLT_FORMS(X)      \
  X(0xFFFF, 1, 4, 0, 0x0010)     \
  X(0xFFFF, 1, 0, 0, 0x0001)     \
  X(0xFFFF, 0, 4, -2048, 0x8010) \
  X(0xFFFF, 0, 4, 0, 0x0010)     \
  X(0x0FFF, 0, 0, -2048, 0x0801) \
  X(0x0FFF, 0, 0, 0, 0x0001)     \
  X(0xFFFF, 1, 0, 32768, 0x8001) \
  X(0xFFFF, 0, 0, 0, 0x0001)

// Raw values that tell the forms apart: the 12-bit mask, the shift, sign against offset.
#define ORVEX_VOLT_PROBES(X) \
  X(0x0000)                  \
  X(0x0001)                  \
  X(0x0010)                  \
  X(0x0801)                  \
  X(0x0FFF)                  \
  X(0x1000)                  \
  X(0x1234)                  \
  X(0x7FF0)                  \
  X(0x8000)                  \
  X(0x8010)                  \
  X(0xABCD)                  \
  X(0xFFF0)                  \
  X(0xFFFF)
