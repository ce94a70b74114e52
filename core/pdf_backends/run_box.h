// The vertical extent of a horizontal text run's rectangle, shared by the text-layer parser
// (which builds the rectangles) and the redaction writer (which paints tokens back onto the
// run's baseline). MuPDF's own quads span the font's whole bounding box (about 1.4 em), which
// would make lines set with ordinary leading overlap; these glyph-like boxes do not.
#pragma once

namespace quorvel::pdf {

inline constexpr double kRunAscent = 0.8;   // em above the baseline
inline constexpr double kRunDescent = 0.2;  // em below the baseline

// Where the baseline lies in a run rectangle, as a share of its height from the lower edge
// (PDF user space).
inline constexpr double kBaselineShare = kRunDescent / (kRunAscent + kRunDescent);

}  // namespace quorvel::pdf
