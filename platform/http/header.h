// HTTP header fields with case-insensitive keys, kept in canonical form
// ("content-type" -> "Content-Type"). All fields share one flat buffer of
// length-prefixed keys and values, so a head of many short fields costs
// about its own size and no allocation per field; once shared, copies of a
// header cost no copy of its fields.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "platform/http/mapped_allocator.h"

namespace platform::http {

// "x-vxticket" -> "X-Vxticket"; keys holding a blank or other invalid token
// byte are returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

class Header {
public:
    struct Field {
        std::string_view key;  // canonical
        std::string_view value;
    };

    // Walks the fields in the order they were added.
    class Iterator {
    public:
        Field operator*() const;
        Iterator& operator++();
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        friend class Header;
        explicit Iterator(const char* at) : at_(at) {}
        const char* at_;
    };

    Iterator begin() const { return Iterator(Fields().data()); }
    Iterator end() const { return Iterator(Fields().data() + Fields().size()); }

    // First value, or "" when absent.
    std::string Get(std::string_view key) const;
    // All values of the key in the order added; empty when absent.
    std::vector<std::string> Values(std::string_view key) const;
    bool Has(std::string_view key) const;
    void Set(std::string_view key, std::string_view value);
    void Add(std::string_view key, std::string_view value);
    void Del(std::string_view key);
    // Room for fields of this many more bytes, so adding them reallocates nothing.
    void Reserve(size_t moreBytes) { Own().reserve(Fields().size() + moreBytes); }
    // The bytes the fields take.
    size_t Bytes() const { return Fields().size(); }
    // From now on copies of this header share its fields, until one of them
    // changes: that one then takes a copy of its own.
    void Share();

    // The fields ordered by key; a key's values keep the order they were
    // added. A response's few fields need no allocation.
    using SortedFields = boost::container::small_vector<Field, 16>;
    SortedFields Sorted() const;

private:
    // The first field of key at or after from, or end().
    Iterator Find(std::string_view key, Iterator from) const;

    using Buffer = std::basic_string<char, std::char_traits<char>, MappedAllocator<char>>;

    const Buffer& Fields() const { return shared_ ? *shared_ : fields_; }
    // The fields to change, copied out of a shared buffer first.
    Buffer& Own();

    Buffer fields_;  // unused while shared_ is set
    std::shared_ptr<const Buffer> shared_;
};

}  // namespace platform::http
