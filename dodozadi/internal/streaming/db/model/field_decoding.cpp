/*
 * Walks a stored document once and hands each element with a wanted key to the record's own
 * callback, which in turn calls DecodeTextList or DecodeOptionalText for the value. Both treat
 * null and undefined as absence, and both read actual text through DecodeText, so they accept the
 * same stored types. Errors carry the key path, and the first one ends the walk; fields decoded
 * before it stay changed in the record.
 */
#include "dodozadi/internal/streaming/db/model/field_decoding.h"

#include <cstdint>

namespace dodozadi::streaming::db::model {
namespace {

using platform::Fail;
using platform::Status;

// Unicode's simple lower-case mapping, enough to compare with an ASCII name:
// besides ASCII, only U+0130 (to "i") and U+212A (to "k") lower-case into
// ASCII, so every other non-ASCII character makes the key differ.
bool LowerCaseEquals(std::string_view key, std::string_view asciiName) {
    // Counts bytes of the key, which can outrun the characters of the name: U+0130 takes 2 bytes
    // and U+212A takes 3. For "View" against "view", "V" (0x56) plus 32 gives "v" (0x76) and at
    // moves on by 1.
    size_t at = 0;
    for (char expected : asciiName) {
        if (at >= key.size()) return false;
        auto byte = static_cast<unsigned char>(key[at]);
        char lower;
        if (byte < 0x80) {
            lower = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            at += 1;
        } else if (key.substr(at, 2) == "\xC4\xB0") {
            lower = 'i';
            at += 2;
        } else if (key.substr(at, 3) == "\xE2\x84\xAA") {
            lower = 'k';
            at += 3;
        } else {
            return false;
        }
        if (lower != expected) return false;
    }
    // Bytes left over mean a longer key: "view_paths2" matches all 10 characters of "view_paths",
    // but at is 10 and the size 11, so they differ.
    return at == key.size();
}

std::string TypeName(bson_type_t type) {
    switch (type) {
        case BSON_TYPE_DOUBLE: return "double";
        case BSON_TYPE_UTF8: return "string";
        case BSON_TYPE_DOCUMENT: return "embedded document";
        case BSON_TYPE_ARRAY: return "array";
        case BSON_TYPE_BINARY: return "binary";
        case BSON_TYPE_UNDEFINED: return "undefined";
        case BSON_TYPE_OID: return "ObjectID";
        case BSON_TYPE_BOOL: return "boolean";
        case BSON_TYPE_DATE_TIME: return "UTC datetime";
        case BSON_TYPE_NULL: return "null";
        case BSON_TYPE_REGEX: return "regex";
        case BSON_TYPE_DBPOINTER: return "DBPointer";
        case BSON_TYPE_CODE: return "JavaScript code";
        case BSON_TYPE_SYMBOL: return "symbol";
        case BSON_TYPE_CODEWSCOPE: return "JavaScript code with scope";
        case BSON_TYPE_INT32: return "32-bit integer";
        case BSON_TYPE_TIMESTAMP: return "timestamp";
        case BSON_TYPE_INT64: return "64-bit integer";
        case BSON_TYPE_DECIMAL128: return "128-bit decimal";
        case BSON_TYPE_MAXKEY: return "max key";
        case BSON_TYPE_MINKEY: return "min key";
        case BSON_TYPE_EOD: break;
    }
    // Reached for the end marker and for a value outside the enumerators, so an unknown type still
    // shows its number in the error.
    return "type " + std::to_string(static_cast<int>(type));
}

std::unexpected<platform::Error> DecodingError(const std::string& path, const std::string& problem) {
    return Fail("error decoding key " + path + ": " + problem);
}

bool IsNullish(const bson_iter_t& value) {
    bson_type_t type = bson_iter_type(&value);
    return type == BSON_TYPE_NULL || type == BSON_TYPE_UNDEFINED;
}

// Text of a string, symbol or generic/old binary value; path names it in errors.
Status DecodeText(const bson_iter_t& value, const std::string& path, std::string& out) {
    uint32_t length = 0;
    switch (bson_iter_type(&value)) {
        case BSON_TYPE_UTF8: {
            const char* text = bson_iter_utf8(&value, &length);
            // Assigned with its length, because BSON text may hold NUL bytes and would otherwise
            // be cut at the first one.
            out.assign(text, length);
            return {};
        }
        case BSON_TYPE_SYMBOL: {
            const char* text = bson_iter_symbol(&value, &length);
            out.assign(text, length);
            return {};
        }
        case BSON_TYPE_BINARY: {
            bson_subtype_t subtype;
            const uint8_t* bytes = nullptr;
            bson_iter_binary(&value, &subtype, &length, &bytes);
            // Subtypes 0 and 2 pass as text; a UUID, subtype 4, fails with "cannot decode binary
            // subtype 4 into a string".
            if (subtype != BSON_SUBTYPE_BINARY && subtype != BSON_SUBTYPE_BINARY_DEPRECATED) {
                return DecodingError(path,
                                     "cannot decode binary subtype " + std::to_string(subtype) + " into a string");
            }
            out.assign(reinterpret_cast<const char*>(bytes), length);
            return {};
        }
        default: return DecodingError(path, "cannot decode " + TypeName(bson_iter_type(&value)) + " into a string");
    }
}

}  // namespace

Status DecodeFields(const bson_t& document, std::span<const std::string_view> fields, const FieldDecoder& decode) {
    // Checked whole first: an iterator cannot tell a corrupt element from the end.
    if (!bson_validate(&document, BSON_VALIDATE_NONE, nullptr)) return Fail("error decoding document: corrupt BSON");
    bson_iter_t element;
    if (!bson_iter_init(&element, &document)) return Fail("error decoding document: corrupt BSON");
    while (bson_iter_next(&element)) {
        std::string_view key(bson_iter_key(&element), bson_iter_key_len(&element));
        // Stored names are lower case, so a key equal to one is also equal in lower case.
        for (std::string_view field : fields) {
            if (LowerCaseEquals(key, field)) {
                // The walk goes on after a match, so when a document holds both "view_paths" and
                // "View_Paths", each is decoded and the later one replaces the earlier.
                if (auto status = decode(field, element); !status) return status;
                break;
            }
        }
    }
    return {};
}

Status DecodeTextList(const bson_iter_t& value, std::vector<std::string>& out) {
    std::string key = bson_iter_key(&value);
    if (IsNullish(value)) {
        out.clear();
        return {};
    }
    if (bson_iter_type(&value) != BSON_TYPE_ARRAY) {
        return DecodingError(key, "cannot decode " + TypeName(bson_iter_type(&value)) + " into a list of strings");
    }
    bson_iter_t element;
    if (!bson_iter_recurse(&value, &element)) return DecodingError(key, "corrupt array");
    // Collected apart from out, so an element that fails to decode leaves the caller's list
    // unchanged.
    std::vector<std::string> texts;
    while (bson_iter_next(&element)) {
        // Added before the null test so that a null element keeps its place as an empty text:
        // ["a", null, "b"] gives three entries, the middle one empty.
        std::string& text = texts.emplace_back();
        if (IsNullish(element)) continue;
        // The keys of a BSON array are its indexes as text, so a bad third element of "view_paths"
        // is reported as "view_paths.2".
        if (auto status = DecodeText(element, key + "." + bson_iter_key(&element), text); !status) return status;
    }
    out = std::move(texts);
    return {};
}

Status DecodeOptionalText(const bson_iter_t& value, std::optional<std::string>& out) {
    if (IsNullish(value)) {
        out.reset();
        return {};
    }
    std::string text;
    if (auto status = DecodeText(value, bson_iter_key(&value), text); !status) return status;
    // Set only once the text has decoded, so an error leaves out as it was. A stored empty string
    // gives a present but empty text, unlike null, which gives none.
    out = std::move(text);
    return {};
}

}  // namespace dodozadi::streaming::db::model
