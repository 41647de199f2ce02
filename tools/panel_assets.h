// The panel's web page, embedded at build time (tools/panel/embed.cmake): its own files and the
// chart library installed from the npm registry, so the panel needs no network when it runs.
#pragma once

#include <cstddef>

namespace orvex::tool {

struct PanelAsset {
  const char* path;  // "/panel.js"
  const char* type;  // "text/javascript"
  const unsigned char* data;
  size_t size;
};

extern const PanelAsset kPanelAssets[];
extern const size_t kPanelAssetCount;

}  // namespace orvex::tool
