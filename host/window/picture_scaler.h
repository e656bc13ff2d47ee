// The window's picture: the screen's colour numbers turned into 32-bit pixels
// at their place in the window, only where the picture changed.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "host/media/capture.h"
#include "host/media/viewport.h"

namespace karomix::host {

// The 16 colours as pixels of the window's format: four 8-bit channels in any order.
using PixelPalette = std::array<std::uint32_t, 16>;

// A block of screen rows [first_row, end_row) whose changes all lie in the
// columns [first_column, end_column).
struct ChangedBand {
    int first_row = 0, end_row = 0;
    int first_column = 0, end_column = 0;
    bool operator==(const ChangedBand&) const = default;
};

// Where `after` differs from `before` (pictures of the same size), as bands of
// adjacent changed rows, top to bottom.
std::vector<ChangedBand> changed_bands(const ColourPicture& before, const ColourPicture& after);
// Adds where row `y` changed from `before` to `after` (`width` colours each)
// to `bands`, joining the last band when it ends just above.
void add_changed_row(std::vector<ChangedBand>& bands, int y, const std::uint8_t* before, const std::uint8_t* after,
                     int width);

class PictureScaler {
public:
    // The picture of `source_width` x `source_height` goes to `place` in the window.
    void configure(int source_width, int source_height, const Rect& place, Scaling scaling);
    const Rect& place() const { return place_; }

    // Draws the window pixels that show the band (all of them for a band
    // covering the picture) into `pixels` (the window's, `pitch` pixels a row)
    // and gives the window area drawn.
    Rect draw(const ColourPicture& picture, const PixelPalette& palette, const ChangedBand& band,
              std::uint32_t* pixels, int pitch) const;

private:
    // The range of target pixels whose taps read source pixels [first, end).
    static std::pair<int, int> targets_reading(const std::vector<AxisTap>& taps, int first, int end);
    void scale_row(const std::uint8_t* source, const PixelPalette& palette, int first, int end,
                   std::uint32_t* out) const;

    Rect place_;
    int source_width_ = 0, source_height_ = 0;
    std::vector<AxisTap> columns_, rows_;
    mutable std::vector<std::uint32_t> upper_, lower_;
};

}  // namespace karomix::host
