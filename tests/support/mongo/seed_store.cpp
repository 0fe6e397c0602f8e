/*
 * Loads seed lines into a list of raw BSON documents and answers equality lookups over that list.
 * Load parses a line's JSON with libbson and keeps a copy of the bytes. Find walks the list in
 * load order, tests collection and database, and then compares the document with the filter
 * element by element. Load must finish before lookups begin, since nothing here locks the list.
 */
#include "seed_store.h"

#include <fstream>

namespace mongo_standin {
namespace {

// The result points into raw's bytes without copying them, so raw must stay alive and unchanged
// while it is in use.
bson_t View(const std::string& raw) {
    bson_t document;
    bson_init_static(&document, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    return document;
}

// The element as a one-element document under a fixed key, so that two
// values compare by type and bytes.
std::string ValueBytes(const bson_iter_t& element) {
    bson_t holder = BSON_INITIALIZER;
    bson_append_iter(&holder, "v", 1, &element);
    // The bytes belong to holder, so they are copied out before it is destroyed.
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(&holder)), holder.len);
    bson_destroy(&holder);
    return bytes;
}

// An empty filter matches every document, because the loop never runs. The type byte is compared
// too, so a filter holding a 32-bit 1 does not match a 64-bit 1.
bool Matches(const bson_t& document, const bson_t& filter) {
    bson_iter_t wanted;
    if (!bson_iter_init(&wanted, &filter)) return false;
    while (bson_iter_next(&wanted)) {
        bson_iter_t found;
        // The lookup covers top-level keys only, so a filter key "a.b" is compared with a key of
        // exactly that name and does not descend into a.
        if (!bson_iter_init_find(&found, &document, bson_iter_key(&wanted))) return false;
        if (ValueBytes(found) != ValueBytes(wanted)) return false;
    }
    return true;
}

}  // namespace

bool SeedStore::Load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    // Skipped lines are counted as well, so the number in an error is the line's real place in the
    // seed file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": no tab after the collection";
            return false;
        }
        std::string name = line.substr(0, tab);
        std::string json = line.substr(tab + 1);
        bson_error_t parseError;
        bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                              static_cast<ssize_t>(json.size()), &parseError);
        if (!document) {
            error = path + ":" + std::to_string(number) + ": " + parseError.message;
            return false;
        }
        Entry entry;
        // The first dot splits the name: "app.users.old" gives database "app" and collection
        // "users.old".
        if (size_t dot = name.find('.'); dot != std::string::npos) {
            entry.database = name.substr(0, dot);
            entry.collection = name.substr(dot + 1);
        } else {
            entry.collection = name;
        }
        entry.document.assign(reinterpret_cast<const char*>(bson_get_data(document)), document->len);
        bson_destroy(document);
        entries_.push_back(std::move(entry));
    }
    return true;
}

std::vector<std::string> SeedStore::Find(const std::string& database, const std::string& collection,
                                         const bson_t& filter, size_t limit) const {
    std::vector<std::string> found;
    for (const Entry& entry : entries_) {
        // Checked before the next match is added, so a limit of 2 stops the walk once two
        // documents are held.
        if (limit != 0 && found.size() == limit) break;
        if (entry.collection != collection) continue;
        if (!entry.database.empty() && entry.database != database) continue;
        bson_t document = View(entry.document);
        if (Matches(document, filter)) found.push_back(entry.document);
    }
    return found;
}

}  // namespace mongo_standin
