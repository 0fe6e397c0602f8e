#include "jarvault/maven_version_order.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace jarvault {

namespace {

// One element of a version: a number (digits without leading zeros) or a
// qualifier (lower-cased, aliases resolved).
struct Item {
    bool number = false;
    std::string text;
};

// Where a qualifier ranks; the release itself ("", "ga", "final") is kRelease.
constexpr int kRelease = 6;
constexpr int kOther = 8;

int QualifierRank(const std::string& qualifier) {
    if (qualifier == "alpha" || qualifier == "a") return 1;
    if (qualifier == "beta" || qualifier == "b") return 2;
    if (qualifier == "milestone" || qualifier == "m") return 3;
    if (qualifier == "rc" || qualifier == "cr") return 4;
    if (qualifier == "snapshot") return 5;
    if (qualifier.empty() || qualifier == "ga" || qualifier == "final" || qualifier == "release") return kRelease;
    if (qualifier == "sp") return 7;
    return kOther;
}

std::vector<Item> Items(std::string_view version) {
    std::vector<Item> items;
    std::string current;
    bool digits = false;
    auto finish = [&] {
        if (current.empty()) return;
        if (digits) {
            current.erase(0, std::min(current.find_first_not_of('0'), current.size() - 1));
        } else {
            std::transform(current.begin(), current.end(), current.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        items.push_back({digits, std::move(current)});
        current.clear();
    };
    for (char c : version) {
        if (c == '.' || c == '-' || c == '_') {
            finish();
            continue;
        }
        bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!current.empty() && digit != digits) finish();
        digits = digit;
        current.push_back(c);
    }
    finish();
    // Trailing zeros and release qualifiers add nothing: "1.0" is "1".
    while (!items.empty() && ((items.back().number && items.back().text == "0") ||
                              (!items.back().number && QualifierRank(items.back().text) == kRelease)))
        items.pop_back();
    return items;
}

int CompareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// An absent item against a present one: like "0" against a number, like the
// release against a qualifier.
int CompareToAbsent(const Item& item) {
    if (item.number) return item.text == "0" ? 0 : 1;
    int rank = QualifierRank(item.text);
    return rank < kRelease ? -1 : (rank == kRelease ? 0 : 1);
}

int CompareItems(const Item& a, const Item& b) {
    if (a.number && b.number) return CompareNumbers(a.text, b.text);
    if (a.number != b.number) return a.number ? 1 : -1;  // 1.1 after 1.rc
    int rankA = QualifierRank(a.text);
    int rankB = QualifierRank(b.text);
    if (rankA != rankB) return rankA < rankB ? -1 : 1;
    if (rankA != kOther) return 0;
    return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
}

}  // namespace

int compareMavenVersions(std::string_view a, std::string_view b) {
    std::vector<Item> left = Items(a);
    std::vector<Item> right = Items(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        int order = i >= left.size()    ? -CompareToAbsent(right[i])
                    : i >= right.size() ? CompareToAbsent(left[i])
                                        : CompareItems(left[i], right[i]);
        if (order != 0) return order;
    }
    return 0;
}

}  // namespace jarvault
