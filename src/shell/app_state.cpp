#include "shell/app_state.hpp"

namespace tovrick::shell {

AppState::AppState(boost::asio::any_io_executor executor, console::ConsoleEngineMaker make_console_engine)
    : console_server(std::move(executor),
                     [this](boost::asio::ip::tcp::socket socket, console::ConsoleToken token) {
                         return console::serve_console_connection(std::move(socket), std::move(token),
                                                                  weak_from_this().lock());
                     }),
      make_console_engine(std::move(make_console_engine)) {}

std::shared_ptr<AppState> AppState::create(boost::asio::any_io_executor executor,
                                           console::ConsoleEngineMaker make_console_engine) {
    return std::shared_ptr<AppState>(new AppState(std::move(executor), std::move(make_console_engine)));
}

}  // namespace tovrick::shell
