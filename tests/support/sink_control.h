#pragma once
// Takes a sink away from the sound server PULSE_SERVER names, and brings one back, as
// unplugging and plugging in a device would, or ends the streams on one. Blocks until the
// server has answered.

#include <string>

#include "sound_server.h"

// Unloads the module that made the sink `name`. False when there is no such sink.
bool UnloadSink(const std::string& name);
// Loads a mono 44.1 kHz null sink. False when the server refused.
bool LoadSink(const NullSink& sink);
// Ends every stream playing on the sink `name`, as a mixer's "kill" does, while the sink
// stays. False when there was none, or the server refused.
bool EndStreamsOn(const std::string& name);
