// The web service of a bench in a child process of its own, idle over the
// device library with no box on the (simulated) bus: what the bench does
// beside it (its clients' memory, the sockets and processes it makes) is
// not the service's, and the bench forks without the service's threads.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "sim/sim_backend.h"
#include "support/fake_paths.h"
#include "support/temp_dir.h"
#include "bench_web_service.h"
#include "ukit/olva_mgr.h"

namespace olva_bench {

class ServiceProcess {
public:
    // Starts the service in app_dir; running() tells whether it did.
    explicit ServiceProcess(const olva_test::TempDir& app_dir)
    {
        int port_pipe[2];
        int stop_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(port_pipe[0]);
            close(stop_pipe[1]);
            // The service's log goes to its files; its start-up chatter is
            // not the bench's.
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            _exit(serve(app_dir, port_pipe[1], stop_pipe[0]));
        }
        close(port_pipe[1]);
        close(stop_pipe[0]);
        stop_ = stop_pipe[1];
        if (read(port_pipe[0], &port_, sizeof port_) != sizeof port_)
            port_ = 0;
        close(port_pipe[0]);
    }

    ~ServiceProcess()
    {
        if (stop_ >= 0)
            close(stop_);
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
    }

    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool running() const { return port_ != 0; }
    pid_t pid() const { return pid_; }
    unsigned short port() const { return port_; }

private:
    // The child: starts the service, tells its port and runs until the
    // parent closes the pipe.
    static int serve(const olva_test::TempDir& app_dir, int port_out, int stop_in)
    {
        olva_test::FakePaths paths;
        paths.setApplicationDirectory(app_dir.path());
        olva_sim::SimBackend sim;
        if (!start_web_service(app_dir))
            return 1;
        const unsigned short port = uWebMgr.http_port();
        if (write(port_out, &port, sizeof port) != sizeof port)
            return 1;
        char byte;
        while (read(stop_in, &byte, 1) > 0) {
        }
        uWebMgr.close_uWeb();
        return 0;
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    unsigned short port_ = 0;
};

}  // namespace olva_bench
