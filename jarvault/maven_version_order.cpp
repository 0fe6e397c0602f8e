#include "jarvault/maven_version_order.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace jarvault {

namespace {

// Each element of a version falls in a class, and classes sort in this
// order; a missing element counts as a release. Every element compares with
// every other one and with a missing one in one total order, so the order of
// versions is one too, whatever names the tree holds (sorting needs that).
enum class Class {
    PreRelease,   // alpha, beta, milestone, rc, snapshot
    Release,      // 0, "", ga, final, release, or nothing
    PostRelease,  // sp, then any other qualifier
    Number,       // a number above 0
};

struct Item {
    Class kind = Class::Release;
    int rank = 0;      // among qualifiers
    std::string text;  // a number's digits without leading zeros, or an unknown qualifier
};

Item Qualifier(std::string text) {
    static const std::pair<const char*, int> kPreRelease[] = {{"alpha", 1}, {"a", 1},         {"beta", 2},
                                                              {"b", 2},     {"milestone", 3}, {"m", 3},
                                                              {"rc", 4},    {"cr", 4},        {"snapshot", 5}};
    for (const auto& [name, rank] : kPreRelease)
        if (text == name) return {Class::PreRelease, rank, ""};
    if (text.empty() || text == "ga" || text == "final" || text == "release") return {};
    if (text == "sp") return {Class::PostRelease, 1, ""};
    return {Class::PostRelease, 2, std::move(text)};
}

Item Number(std::string digits) {
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) return {};
    return {Class::Number, 0, std::move(digits)};
}

std::vector<Item> Items(std::string_view version) {
    std::vector<Item> items;
    std::string current;
    bool digits = false;
    auto finish = [&] {
        if (current.empty()) return;
        if (digits) {
            items.push_back(Number(std::move(current)));
        } else {
            std::transform(current.begin(), current.end(), current.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            items.push_back(Qualifier(std::move(current)));
        }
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
    return items;
}

int Sign(int value) { return (value > 0) - (value < 0); }

int CompareItems(const Item& a, const Item& b) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == Class::Number) {
        if (a.text.size() != b.text.size()) return a.text.size() < b.text.size() ? -1 : 1;
        return Sign(a.text.compare(b.text));
    }
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    return Sign(a.text.compare(b.text));
}

}  // namespace

int compareMavenVersions(std::string_view a, std::string_view b) {
    std::vector<Item> left = Items(a);
    std::vector<Item> right = Items(b);
    const Item missing;
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        int order = CompareItems(i < left.size() ? left[i] : missing, i < right.size() ? right[i] : missing);
        if (order != 0) return order;
    }
    return 0;
}

}  // namespace jarvault
