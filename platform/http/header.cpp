#include "platform/http/header.h"

#include "platform/http/token.h"

namespace platform::http {

std::string CanonicalHeaderKey(std::string_view key) {
    if (!IsToken(key)) return std::string(key);
    std::string canonical(key);
    bool upper = true;
    for (char& c : canonical) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        upper = c == '-';
    }
    return canonical;
}

std::string Header::Get(std::string_view key) const {
    const auto* values = Values(key);
    return values && !values->empty() ? values->front() : std::string();
}

const std::vector<std::string>* Header::Values(std::string_view key) const {
    auto it = values_.find(CanonicalHeaderKey(key));
    return it == values_.end() ? nullptr : &it->second;
}

bool Header::Has(std::string_view key) const { return values_.contains(CanonicalHeaderKey(key)); }

void Header::Set(std::string_view key, std::string value) {
    auto& values = values_[CanonicalHeaderKey(key)];
    values.clear();
    values.push_back(std::move(value));
}

void Header::Add(std::string_view key, std::string value) {
    values_[CanonicalHeaderKey(key)].push_back(std::move(value));
}

void Header::Del(std::string_view key) { values_.erase(CanonicalHeaderKey(key)); }

}  // namespace platform::http
