// Request's form accessors live with the form parsers, so the connection
// core carries no form code and only handlers that read forms link it.
#include <algorithm>
#include <cctype>

#include "platform/http/forms/form.h"
#include "platform/http/request.h"

namespace platform::http {

namespace {

bool MethodHasBodyForm(const std::string& method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(std::string_view contentType) {
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t'))
        contentType.remove_prefix(1);
    while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t'))
        contentType.remove_suffix(1);
    std::string type(contentType);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

// Appends the values of `from` after those already in `into`, name by name.
void AppendValues(Values& into, Values&& from) {
    for (auto& [name, values] : from) {
        auto& target = into[name];
        target.insert(target.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
}

}  // namespace

const FormResult& Request::ParseForm() {
    if (form_) return *form_;
    FormResult query = ParseQuery(RawQuery);
    FormResult form;
    if (MethodHasBodyForm(Method) && body_) {
        std::string contentType = Headers.Get("Content-Type");
        FormResult body = ParseBodyForm(Method, contentType, *body_);
        // A url-encoded body's values come before the query's; a multipart
        // body's after them. The body's error is reported before the query's.
        if (MediaType(contentType) == "multipart/form-data") {
            form.values = std::move(query.values);
            AppendValues(form.values, std::move(body.values));
        } else {
            form.values = std::move(body.values);
            AppendValues(form.values, std::move(query.values));
        }
        form.error = body.error ? std::move(body.error) : std::move(query.error);
    } else {
        form = std::move(query);
    }
    form_ = std::make_shared<FormResult>(std::move(form));
    return *form_;
}

std::string Request::FormValue(const std::string& name) {
    const auto& values = ParseForm().values;
    auto it = values.find(name);
    return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

std::vector<std::string> Request::FormValues(const std::string& name) {
    const auto& values = ParseForm().values;
    auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>() : it->second;
}

}  // namespace platform::http
