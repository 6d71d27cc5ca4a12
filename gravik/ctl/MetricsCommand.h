// gravik-ctl metrics [--textfile DIR]: every card's metrics in the Prometheus text format, once,
// the same exposition gravik-exporter serves; with --textfile written atomically to
// DIR/gravik.prom for node_exporter's textfile collector.
#pragma once

#include "GravikCtl.h"

#include <string>
#include <vector>

namespace gravikctl {

int Metrics(const std::vector<std::string>& args, const CtlContext& context);

// Writes `text` to `file` through a hidden temporary file in the same folder and a rename, so a
// reader sees the old file or the new one, never a part. False with the reason in `error`.
bool WriteFileAtomically(const std::string& file, const std::string& text, std::string& error);

}  // namespace gravikctl
