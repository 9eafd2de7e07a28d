// Makes the web service read the socket tables under the /proc root, the
// ones a test writes, instead of asking the kernel, for the guard's
// lifetime.
#pragma once

#include "ukit/socket_owner.h"

namespace olva_test {

class SocketTablesOnly {
public:
    SocketTablesOnly() { web::setSocketTablesOnly(true); }
    ~SocketTablesOnly() { web::setSocketTablesOnly(false); }
    SocketTablesOnly(const SocketTablesOnly&) = delete;
    SocketTablesOnly& operator=(const SocketTablesOnly&) = delete;
};

}  // namespace olva_test
