// The documents the stand-in serves, loaded once from a seed file and only
// read afterwards (safe to share between connections).
#pragma once

#include <string>
#include <vector>

#include <bson/bson.h>

namespace mongo_standin {

class SeedStore {
public:
    // Lines "<collection>\t<extended JSON document>"; a collection name
    // "db.coll" is bound to one database, a name without a dot serves every
    // database. Blank lines and lines starting with "#" are skipped.
    // On failure error says which line and why.
    bool Load(const std::string& path, std::string& error);

    // Raw BSON of the documents of database.collection whose elements equal
    // every element of filter (same key, same type, same bytes), in seed order,
    // at most limit of them (0: no limit).
    std::vector<std::string> Find(const std::string& database, const std::string& collection, const bson_t& filter,
                                  size_t limit) const;

private:
    struct Entry {
        std::string database;  // empty: every database
        std::string collection;
        std::string document;  // raw BSON
    };
    std::vector<Entry> entries_;
};

}  // namespace mongo_standin
