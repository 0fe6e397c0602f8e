// An owned BSON document, destroyed with its owner. A class of its own
// because bson_t's alignment attribute is lost (and warned about) when the
// type is a template argument.
#pragma once

#include <utility>

#include <bson/bson.h>

namespace dodozadi::streaming::db {

class BsonDocument {
public:
    explicit BsonDocument(bson_t* document) : document_(document) {}
    BsonDocument(BsonDocument&& other) noexcept : document_(std::exchange(other.document_, nullptr)) {}
    BsonDocument& operator=(BsonDocument&& other) noexcept {
        std::swap(document_, other.document_);
        return *this;
    }
    ~BsonDocument() {
        if (document_) bson_destroy(document_);
    }

    const bson_t& operator*() const { return *document_; }

private:
    bson_t* document_;
};

}  // namespace dodozadi::streaming::db
