// HTTP header map with case-insensitive keys, kept in canonical form
// ("content-type" -> "Content-Type").
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// "x-vxticket" -> "X-Vxticket"; keys holding a blank or other invalid token
// byte are returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

class Header {
public:
    // First value, or "" when absent.
    std::string Get(std::string_view key) const;
    const std::vector<std::string>* Values(std::string_view key) const;
    bool Has(std::string_view key) const;
    void Set(std::string_view key, std::string value);
    void Add(std::string_view key, std::string value);
    void Del(std::string_view key);

    using Map = std::map<std::string, std::vector<std::string>>;
    const Map& All() const { return values_; }

private:
    Map values_;
};

}  // namespace platform::http
