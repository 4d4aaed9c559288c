// The host's skin images (gPixmap), as the emulated receiver keeps them.
#ifndef EMU_SKIN_IMAGE_H
#define EMU_SKIN_IMAGE_H

#include <string>
#include <utility>

// A skin image. The terminal draws images as text, so an image is the row of
// characters that stands for it.
class gPixmap {
public:
    gPixmap(std::string name, std::string row) : name_(std::move(name)), row_(std::move(row)) {}
    const std::string& name() const { return name_; }
    const std::string& row() const { return row_; }

private:
    std::string name_;
    std::string row_;
};

#endif
