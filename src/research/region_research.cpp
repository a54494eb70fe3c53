/*
 * Researches a framed part of a screenshot. A kept region plan is answered straight from disk;
 * otherwise the region is cropped to a temporary file, sent to the engine beside the whole image,
 * and the tagged answer is stored as the region's plan. The crop lives just for the engine call.
 */
#include <unistd.h>

#include <cerrno>

#include "chat/chat.hpp"
#include "config/config.hpp"
#include "lib/fsx.hpp"
#include "lib/log.hpp"
#include "lib/utext.hpp"
#include "providers/research.hpp"
#include "regions/regions.hpp"
#include "research/plans.hpp"

namespace research {

Result<ResearchOutput> research_region(const std::string& uuid, const std::string& region_id, const std::string& path,
                                       const std::optional<std::string>& model, bool force) {
  auto region = regions::find(uuid, region_id);
  if (!region) return Err(region.error());
  if (!force) {
    auto plan = regions::read_plan(uuid, region_id);
    if (!plan) return Err(plan.error());
    if (*plan) {
      ResearchOutput o;
      o.ok = true;
      o.cached = true;
      o.markdown = std::move(**plan);
      return o;
    }
  }
  // Tested after the cache lookup, so a region plan kept earlier can still be read while the
  // python engine is configured.
  if (config::cfg().engine == "python")
    return ResearchOutput::failed("框选研究只支持内置引擎;设置里的引擎是 python 逃生门时用不了");

  const std::string image = image_of(uuid, path);
  if (auto ok = check_screenshot_image(image); !ok) return Err(ok.error());
  auto made = regions::crop(image, uuid, *region);
  if (!made) return ResearchOutput::failed(made.error());
  const std::string crop = utext::utf8_lossy(*made);
  auto answer = providers::research_dispatch(uuid, image, model.value_or("haiku"), crop);
  // Removed before the answer is examined, so a failed engine run leaves no crop behind; a failed
  // removal is logged and does not spoil the research.
  if (::unlink(made->c_str()) != 0) debug_log("[region] 临时裁图没删掉(" + crop + "):" + fsx::os_error(errno));
  if (!answer) return ResearchOutput::failed(answer.error());

  auto stored = store_plan(regions::plan_path(uuid, region_id), regions::tag_frontmatter(answer->markdown, *region));
  if (!stored) return ResearchOutput::failed(stored.error());
  return ResearchOutput::from_answer(std::move(*stored), *answer);
}

}  // namespace research
