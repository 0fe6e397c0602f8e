// What package db needs of a log: an error entry. The database works for no
// particular request, so its entries name none.
#pragma once

#include "platform/io/error.h"

namespace dodozadi::streaming::db {

class Logger {
public:
    virtual ~Logger() = default;
    virtual void Error(const platform::Error& error) = 0;
};

}  // namespace dodozadi::streaming::db
