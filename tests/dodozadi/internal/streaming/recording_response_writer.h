// A ResponseWriter that records what a handler does to it, in order, and can
// be told to refuse writes, for tests of code that writes responses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/http/response_writer.h"

namespace dodozadi::streaming::testing {

class RecordingResponseWriter : public platform::http::ResponseWriter {
public:
    platform::http::Header& Header() override { return headers_; }
    void WriteHeader(int status) override {
        events.push_back("status " + std::to_string(status));
        if (!status_) {
            status_ = status;
            sentHeaders = headers_;
        }
    }
    platform::io::IoResult Write(std::string_view data) override {
        if (writeError) {
            events.push_back("refused " + std::to_string(data.size()));
            return {0, *writeError};
        }
        events.push_back("write " + std::to_string(data.size()));
        body.append(data);
        return {data.size(), std::nullopt};
    }
    void Flush() override { events.push_back("flush"); }

    int Status() const { return status_.value_or(0); }

    std::vector<std::string> events;
    std::string body;
    // The headers as they were when the first status was written.
    platform::http::Header sentHeaders;
    // When set, every write fails with it.
    std::optional<platform::Error> writeError;

private:
    platform::http::Header headers_;
    std::optional<int> status_;
};

}  // namespace dodozadi::streaming::testing
