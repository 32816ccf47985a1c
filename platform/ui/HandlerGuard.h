#pragma once

#include "Dialogs.h"

#include <QObject>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

// Every operator-event handler runs through RunHandler: an exception that the handler itself does not catch
// ends in the application's error box, as the application object would show it, instead of unwinding through
// Qt's signal dispatch (which Qt does not support). The window stays usable afterwards.
template<typename Handler> void RunHandler(Handler &&handler) noexcept
{
    try {
        std::invoke(std::forward<Handler>(handler));
    } catch (...) {
        try {
            TDialogs::HandleException(std::current_exception());
        } catch (...) {
            // Showing the error failed as well; nothing is left that could report it.
        }
    }
}

// Connects a signal to a handler of a window that takes no arguments, through RunHandler:
//     connectHandler(Button4, &QPushButton::clicked, this, &THoofdscherm::Button4Click);
template<typename Sender, typename Signal, typename Receiver, typename Handler>
QMetaObject::Connection connectHandler(Sender *sender, Signal signal, Receiver *receiver, Handler handler)
{
    return QObject::connect(sender, signal, receiver, [receiver, handler] {
        RunHandler([&] {
            if constexpr (std::is_member_function_pointer_v<Handler>)
                (receiver->*handler)();
            else
                handler();
        });
    });
}
