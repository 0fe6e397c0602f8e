// What package db needs of a log: an error entry with or without a request.
#pragma once

#include "platform/http/request.h"
#include "platform/io/error.h"

namespace dodozadi::streaming::db {

class Logger {
public:
    virtual ~Logger() = default;
    // request may be null: the entry then names no request.
    virtual void Error(const platform::Error& error, const platform::http::Request* request) = 0;
};

}  // namespace dodozadi::streaming::db
