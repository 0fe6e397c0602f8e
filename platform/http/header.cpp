#include "platform/http/header.h"

#include <algorithm>
#include <cstring>

#include "platform/http/token.h"

namespace platform::http {

namespace {

// Up to this many fields, sorting by insertion costs less than stable_sort's
// borrowed buffer.
constexpr size_t kSortInPlace = 16;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void Canonicalize(char* key, size_t size) {
    bool upper = true;
    for (char* c = key; c != key + size; ++c) {
        if (upper && *c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
        else if (!upper && *c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        upper = *c == '-';
    }
}

// Token keys match whatever their case (their canonical forms are then
// equal); other keys are kept as given and match only themselves. A key that
// equals a stored one but for case has the same characters but for case, so
// both are tokens or neither, and only that rare case needs the token check.
class KeyMatcher {
public:
    explicit KeyMatcher(std::string_view key) : key_(key) {}

    bool Matches(std::string_view stored) const {
        if (stored.size() != key_.size()) return false;
        if (stored == key_) return true;
        for (size_t i = 0; i < stored.size(); ++i)
            if (AsciiLower(stored[i]) != AsciiLower(key_[i])) return false;
        return IsToken(stored);
    }

private:
    std::string_view key_;
};

template <class Text>
void AppendLength(Text& out, size_t length) {
    do {
        char byte = static_cast<char>(length & 0x7f);
        length >>= 7;
        if (length != 0) byte = static_cast<char>(byte | 0x80);
        out.push_back(byte);
    } while (length != 0);
}

std::string_view ReadPiece(const char*& at) {
    size_t length = 0;
    for (int shift = 0;; shift += 7) {
        auto byte = static_cast<unsigned char>(*at++);
        length |= static_cast<size_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    std::string_view piece(at, length);
    at += length;
    return piece;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
    std::string canonical(key);
    if (IsToken(key)) Canonicalize(canonical.data(), canonical.size());
    return canonical;
}

Header::Field Header::Iterator::operator*() const {
    const char* at = at_;
    std::string_view key = ReadPiece(at);
    return {key, ReadPiece(at)};
}

Header::Iterator& Header::Iterator::operator++() {
    ReadPiece(at_);
    ReadPiece(at_);
    return *this;
}

Header::Iterator Header::Find(std::string_view key, Iterator from) const {
    KeyMatcher matcher(key);
    for (; from != end(); ++from)
        if (matcher.Matches((*from).key)) return from;
    return end();
}

std::string Header::Get(std::string_view key) const {
    auto it = Find(key, begin());
    return it == end() ? std::string() : std::string((*it).value);
}

std::vector<std::string> Header::Values(std::string_view key) const {
    std::vector<std::string> values;
    for (auto it = Find(key, begin()); it != end(); it = Find(key, ++it)) values.emplace_back((*it).value);
    return values;
}

bool Header::Has(std::string_view key) const { return Find(key, begin()) != end(); }

void Header::Set(std::string_view key, std::string_view value) {
    Del(key);
    Add(key, value);
}

void Header::Add(std::string_view key, std::string_view value) {
    Buffer& fields = Own();
    AppendLength(fields, key.size());
    size_t keyAt = fields.size();
    fields.append(key);
    if (IsToken(key)) Canonicalize(fields.data() + keyAt, key.size());
    AppendLength(fields, value.size());
    fields.append(value);
}

void Header::Del(std::string_view key) {
    // A shared header is copied out only when there is something to drop.
    if (!Has(key)) return;
    KeyMatcher matcher(key);
    Buffer& fields = Own();
    char* kept = fields.data();
    for (auto it = begin(); it != end();) {
        const char* start = it.at_;
        bool drop = matcher.Matches((*it).key);
        ++it;
        if (drop) continue;
        size_t size = static_cast<size_t>(it.at_ - start);
        if (kept != start) std::memmove(kept, start, size);
        kept += size;
    }
    fields.resize(static_cast<size_t>(kept - fields.data()));
}

void Header::Share() {
    if (shared_) return;
    shared_ = std::make_shared<const Buffer>(std::move(fields_));
    fields_ = Buffer();
}

Header::Buffer& Header::Own() {
    if (shared_) {
        fields_ = *shared_;
        shared_.reset();
    }
    return fields_;
}

Header::SortedFields Header::Sorted() const {
    SortedFields fields;
    for (Field field : *this) fields.push_back(field);
    size_t count = fields.size();
    auto byKey = [](const Field& a, const Field& b) { return a.key < b.key; };
    // A response's few fields sort in place; stable_sort would borrow a buffer.
    if (count > kSortInPlace) {
        std::stable_sort(fields.begin(), fields.end(), byKey);
        return fields;
    }
    for (size_t i = 1; i < count; ++i)
        for (size_t j = i; j > 0 && byKey(fields[j], fields[j - 1]); --j) std::swap(fields[j], fields[j - 1]);
    return fields;
}

}  // namespace platform::http
