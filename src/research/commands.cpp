/*
 * Binds research command names to thin handlers. A handler reads its named arguments, makes one
 * call into the engines, the chat, the batch, the hand-off or the index, and turns the outcome
 * into JSON or passes the error on. The handlers capture nothing and share no state. A research
 * run can also fail inside a successful reply, because research_one returns some failures as an
 * output that carries an error text.
 */
#include "chat/chat.hpp"
#include "commands/dispatcher.hpp"
#include "research/auto.hpp"
#include "research/handoff.hpp"
#include "research/index.hpp"
#include "research/plans.hpp"

namespace research {

void register_commands(cmd::Table& t) {
  t.task("research_one", [](cmd::Args& a) -> Result<json> {
    auto uuid = a.req<std::string>("uuid");
    auto path = a.req<std::string>("path");
    auto model = a.opt<std::string>("model");
    // Leaving force out means false: research_one then answers with a stored plan, if there is
    // one, instead of running an engine again.
    const bool force = a.opt<bool>("force").value_or(false);
    auto out = research_one(uuid, path, model, force);
    if (!out) return Err(out.error());
    return out->to_json();
  });
  t.task("research_region", [](cmd::Args& a) -> Result<json> {
    auto uuid = a.req<std::string>("uuid");
    auto id = a.req<std::string>("id");
    auto path = a.req<std::string>("path");
    auto model = a.opt<std::string>("model");
    const bool force = a.opt<bool>("force").value_or(false);
    auto out = research_region(uuid, id, path, model, force);
    if (!out) return Err(out.error());
    return out->to_json();
  });
  t.task("research_chat", [](cmd::Args& a) -> Result<json> {
    auto uuid = a.req<std::string>("uuid");
    auto region = a.opt<std::string>("region");
    auto path = a.req<std::string>("path");
    auto question = a.req<std::string>("question");
    auto model = a.opt<std::string>("model");
    auto out = chat::research_chat(uuid, region, path, question, model);
    if (!out) return Err(out.error());
    return out->to_json();
  });
  t.task("auto_research_all", [](cmd::Args&) -> Result<json> {
    auto queued = auto_research_all();
    if (!queued) return Err(queued.error());
    json out = json::object();
    // A count of 0 goes out as a success, so the caller can tell an idle or already running batch
    // from one that could not be queued.
    out["queued"] = *queued;
    return out;
  });
  t.task("get_auto_research_status", [](cmd::Args&) -> Result<json> { return get_auto_research_status().to_json(); });
  t.task("start_research", [](cmd::Args& a) -> Result<json> {
    auto text = start_research(a.req<std::string>("uuid"));
    if (!text) return Err(text.error());
    return json(*text);
  });
  t.task("get_cached_plan", [](cmd::Args& a) -> Result<json> {
    auto plan = get_cached_plan(a.req<std::string>("uuid"));
    if (!plan) return Err(plan.error());
    // Two layers: the outer result carries a bad identifier or a failed read, while an empty inner
    // optional means no plan is stored and becomes JSON null.
    return *plan ? json(**plan) : json(nullptr);
  });
  t.task("list_research_topics", [](cmd::Args&) -> Result<json> {
    json out = json::array();
    for (const auto& topic : list_research_topics()) out.push_back(topic.to_json());
    return out;
  });
  t.task("read_research_doc", [](cmd::Args& a) -> Result<json> {
    auto text = read_research_doc(a.req<std::string>("filePath"));
    if (!text) return Err(text.error());
    return json(*text);
  });
  // There is no error to pass on here: a plan or document that cannot be read shows up as null in
  // its own field.
  t.task("get_research_content",
         [](cmd::Args& a) -> Result<json> { return get_research_content(a.req<std::string>("uuid")).to_json(); });
  t.task("get_research_status_batch", [](cmd::Args& a) -> Result<json> {
    return get_research_status_batch(a.req<std::vector<std::string>>("uuids"));
  });
}

}  // namespace research
