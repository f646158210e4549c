#include "pipeline/pipeline_tunables.h"

namespace ra {

std::vector<TunableBinding> TunableRegistry(PipelineTunables* pipeline) { return {BindTunables(pipeline)}; }

}  // namespace ra
