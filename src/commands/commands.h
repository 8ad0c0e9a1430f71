#pragma once
// Every page command: each subsystem's records and bodies, registered with the dispatcher.

namespace tabulo {

class Dispatcher;

void register_commands(Dispatcher& d);

}  // namespace tabulo
