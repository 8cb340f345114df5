// The Hook host's channels are the shared ones of zem_base.
#pragma once

#include "zem_base/channel.hpp"

namespace zem_editor::hook_host {

using zem::make_channel;
using zem::Receiver;
using zem::RecvStatus;
using zem::Sender;

}  // namespace zem_editor::hook_host
