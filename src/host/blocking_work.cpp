#include "host/blocking_work.hpp"

#include <boost/asio/thread_pool.hpp>

namespace tovrick::host {

boost::asio::any_io_executor blocking_executor() {
    static boost::asio::thread_pool pool(2);
    return pool.get_executor();
}

}  // namespace tovrick::host
