// A body reader that hands out its bytes in pieces cut at chosen offsets, so
// parsers can be checked at every split point of their input.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/io/io.h"

namespace platform::http::testing {

class PieceReader : public io::Reader {
public:
    // Cuts after each of the given offsets (ascending); maxPiece bounds every piece.
    explicit PieceReader(std::string data, std::vector<size_t> cuts = {}, size_t maxPiece = SIZE_MAX)
        : data_(std::move(data)), cuts_(std::move(cuts)), maxPiece_(maxPiece) {}

    io::IoResult Read(std::span<char> buffer) override {
        if (position_ == data_.size()) return {0, EndOfInput()};
        size_t end = data_.size();
        for (size_t cut : cuts_) {
            if (cut > position_) {
                end = std::min(end, cut);
                break;
            }
        }
        size_t count = std::min({end - position_, buffer.size(), maxPiece_});
        std::memcpy(buffer.data(), data_.data() + position_, count);
        position_ += count;
        return {count, std::nullopt};
    }

    size_t Position() const { return position_; }

private:
    std::string data_;
    std::vector<size_t> cuts_;
    size_t maxPiece_;
    size_t position_ = 0;
};

}  // namespace platform::http::testing
