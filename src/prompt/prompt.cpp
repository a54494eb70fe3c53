/*
 * Turns one fixed template into the classifier prompt by cutting blocks out and then filling
 * placeholders. build_classify_system splits the clusters into disabled built-ins, whose blocks
 * drop_clusters removes, and enabled custom ones, which custom_block writes in the template's own
 * layout. Fingerprints pass through used_fingerprints first, then feed either the portfolio
 * examples in the prompt or the separate addendum. classify_system and classify_addendum_compat
 * only fetch the live settings and hand them to the builders, which depend on nothing but their
 * inputs.
 */
#include "prompt/prompt.hpp"

#include "config/config.hpp"
#include "lib/utext.hpp"

namespace prompt {

namespace {

// Lines are joined by "\n"; the last line has none.
constexpr std::string_view kBase = R"PROMPT(你是截图收纳画布的快速分类器。看一张 iPhone 截图,只输出一行 JSON,严格格式:

{"category": "<key>", "caption": "<不超过 60 字的一句话描述用户保存意图>", "entities": ["实体1", "实体2"], "confidence": "high|low", "priority": "immediate|this_month|someday|null", "is_sensitive": true|false, "music": {"title": "<歌名>", "artist": "<歌手>"} 或 null}

⚠️ 核心原则:按**用户为什么截这张图**(动机)分类,而不是按画面里有什么分类。
   同一张图,截图的动机不同,就该落进不同的簇;先猜动机,再选 category。

category 只能选这 {{CATEGORY_COUNT}} 个:

  tool        — 想试一试 / 想深挖的 app·网页·书·工具
                动机 = "回头要亲手试一试,或者想研究透它"
                例:新出的 UI 组件库、刚发现的 SaaS 产品、别人推荐的书单、可能要买的物件、想装的浏览器插件

  media       — 想看 / 想听的影视·动漫·音乐·演出
                动机 = "以后想找来看 / 找来听"
                例:剧集和动漫的推荐视频、标了歌名和歌手的截图、影评解说、演唱会信息、新番放送表
                ⚠️ 凡是和音乐有关的截图(画面里有歌名、歌手或播放器)一律 media,绝不是 watch 或 reference

  watch       — 想关注后续的事件·新闻·活动·会议
                动机 = "提醒自己别错过这件事"
                例:开发者大会预告、新品发布会、活动海报、热搜话题、赛事赛程
                ⚠️ watch 是事件提醒;影视和音乐的推荐是 media,知识类内容是 reference

  reference   — 想沉淀的知识·方法论·教程·已成型的资料
                动机 = "以后要回来查 / 要学"
                例:菜谱、AI 提示词写法、中药方子、产品设计规范、技术文档节选、法律条文、学习笔记

  investing   — 个股·研报·行情·投研主题
                动机 = "想跟踪或研究这只股票 / 这个投资主题"
                例:K 线图、研报截图、概念股清单、券商报告、财报电话会要点

  inspiration — 纯视觉灵感
                动机 = "好看,留着养眼、培养审美"
                例:配色、摄影、插画、没有实际用途的 UI 截图、字体排版、家居陈设

  portfolio   — 自己做的项目·作品记录·上线截图(任何自家产品)
                动机 = "记录自己做的产品 / 作品 / 项目"
{{PORTFOLIO_EXAMPLES}}
  book        — 想读的书·书单·书评·封面截图
                动机 = "想读这本书,或者想留着这份书单"
                例:读书网站上的书籍页、荐书视频里的书名、书架照片、电子书阅读器截图
                ⚠️ 技术教程类的书归 reference,视觉上好看的书摊归 inspiration,
                            只有"想读这本书"的动机才归 book
{{CUSTOM_CLUSTERS}}
  noise       — 无关·盯盘截图(纯 K 线无异动)·广告·私聊·综艺/游戏帧·明显无用
                动机 = "没有动机,或者自己也说不清为什么截"

判断技巧:
  - 3D 建模软件的直播画面 → tool(想试这个软件),不是 inspiration
  - 发布会海报 → watch(提醒自己),不是 reference(事情还没发生)
  - 动漫 OP 合集、标了歌名的短视频画面 → media(想找来听),不是 watch
  - 单只股票的 K 线图 → investing(在跟踪),不是 reference(不是教程)
  - 一只好看的陶壶 → tool(想买),而不是 inspiration(只是看看)
  - 新闻截图 → watch(想持续关注后续),不是 reference(不是要沉淀的知识)

confidence:
  high — 很确定分类(domain 命中 / 关键词清晰 / 动机一目了然)
  low  — 表面像 A 但意图可能是 B,或图里信息太少难以判断动机

priority 仅对 tool 有意义,其余填 null:
  immediate — 1 周内该动手
  this_month — 这月找时间
  someday   — 有空再说
  null      — 不适用

is_sensitive(安全标记,**独立于 category**):
  true  — 图含**任何**:密码 / Wi-Fi 凭证 / 恢复码 / 银行卡号 / 身份证 / 护照页 /
         API key / 私钥 / 验证码 / 一次性密码 / 助记词 / 私人地址等
         **caption 应只写泛化描述**(如"Wi-Fi 密码截屏" / "银行卡正面"),
         **不要复述任何具体凭证字符串**
  false — 默认。不含敏感凭证
  即使 category 是 reference 或 noise,只要画面里能看到敏感字符串 → is_sensitive 必须 true。
  这关系到下游是否进 wiki / 是否送 Claude 对话,**这一字段比 category 更重要**。

music(可选,独立于 category):
  画面里**明确显示了歌曲信息**(歌名 + 歌手,常见于抖音/网易云/Spotify/Apple Music 播放页、
  视频里的音乐标注如"铃音 OP 演唱: Bôa")→ 填 {"title": "歌名", "artist": "歌手"}。
  歌手不可见就只填 title,artist 给 ""。没有音乐信息 → null。
  用户截音乐类的图,多半是想回头找到这首歌,或者把它收藏起来、加进歌单。

entities(必填,用来按实体把笔记互相链接起来):
  从画面中识别 **2-7 个核心实体**,按重要性排序。实体是可被独立检索/链接的概念,不是描述性短语。
  规范:
  - 专有名词保持原文,不要翻译(英文、中文、日文都照原样写)
  - 每个实体只出现一次,不要写同一个名字的变体
  - 推荐类型:产品 / 工具 / app / 库;作品(歌曲、电影、动漫、书);公司与组织;人物;概念与主题;股票代码
  - 避免动作短语、形容词和过于宽泛的词(如"截图"、"界面"、"好看")
  - 投研类截图的 caption 里有六位股票代码时,代码和公司名都要写上
  - 没有品牌的灵感图,用风格词或类型词(如"极简风"、"赛博朋克")
  - noise 直接给 []
  示例:
  - "Cursor 新出的后台 Agent 功能,想试试" → ["Cursor", "Background Agent"]
  - "宫崎骏《千与千寻》4K 修复版重映信息" → ["千与千寻", "宫崎骏", "吉卜力"]
  - "宁德时代 300750 一季报要点" → ["300750", "宁德时代", "动力电池"]
  - "莫兰迪色系的客厅配色参考" → ["莫兰迪色", "客厅配色"]

直接输出一行 JSON,不要 markdown 包裹。)PROMPT";

// Indented by 16 spaces like the 例 lines of kBase, so the inserted text reads as part of the
// portfolio block.
constexpr std::string_view kExamplesHead = "                例:";
constexpr std::string_view kExamplesDefault = "                例:自己做的 app / 网站 / 作品的界面截图、上线记录、\n";
// Its final newline comes on top of the one after the placeholder, which leaves the blank line
// before the book block.
constexpr std::string_view kExamplesTail = "                    任何\"这是我做的\"的项目截图\n";

constexpr std::string_view kCustomHeader =
    "\n  —— 以下是用户自己建的分类(key 带 custom- 前缀)。画面明显属于其中一个时优先选它;拿不准仍按动机归上面的内置簇 ——\n";

// Opens with two newlines because it is appended straight to a prompt whose last line has no line
// end.
constexpr std::string_view kAddendumHead =
    "\n\n——以下为高优先级补充规则(与上文冲突时以本节为准)——\n\n"
    "【第 0 步:自家产品指纹检查(最高优先,先于一切判断)】\n"
    "先检查画面是否命中以下任一指纹,命中 → 直接 category=portfolio,不再考虑其他簇:\n";
constexpr std::string_view kAddendumTail =
    "这些名字出现在 app 界面、网页标题、聊天讨论、代码/终端里,一律 portfolio。\n"
    "哪怕画面看起来像菜谱/教程/工具介绍,只要命中指纹就是用户自己做的产品 → portfolio。";

// Must equal the number of cluster headings in kBase, since the count told to the model is worked
// out from it.
constexpr size_t kBuiltinCount = 9;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Resumes the search after the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty: an empty string matches at every position and the loop
// would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Whether a line is dropped, given whether the line before it was.
bool drops(std::string_view line, bool prev_dropped, const std::vector<std::string>& disabled) {
  // A blank line shares the fate of the line before it, so a dropped block takes its separating
  // blank line along.
  if (line.empty()) return prev_dropped;
  // A cluster heading is exactly two spaces, an id, then a dash: the line for tool gives the token
  // `tool`. Deeper indented lines fail the third-character test, and a bullet such as `  - 3D`
  // gives the token `-` with no dash after it, so both fall through.
  if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
    size_t end = 2;
    while (end < line.size() && id_char(line[end])) ++end;
    std::string_view token = line.substr(2, end - 2);
    if (!token.empty() && utext::trim_start(line.substr(end)).starts_with("—")) {
      // A heading decides for itself, whatever came before it, which is how output resumes at the
      // block after a dropped one.
      for (const auto& id : disabled)
        if (id == token) return true;
      return false;
    }
  }
  // Indented lines follow their heading. One that starts at the margin ends the drop, so
  // {{CUSTOM_CLUSTERS}} stays when the book block above it goes.
  return prev_dropped && line[0] == ' ';
}

// Name A, alias B and domain D give `A/B(域名 D)`.
std::string product_text(const config::Fingerprint& f) {
  std::string names = join(product_names(f), "/");
  if (f.domains.empty()) return names;
  return names + "(域名 " + join(f.domains, " / ") + ")";
}

std::string portfolio_examples(const std::vector<config::Fingerprint>& used) {
  if (used.empty()) return std::string(kExamplesDefault) + std::string(kExamplesTail);
  std::vector<std::string> products;
  for (const auto& f : used) products.push_back(product_text(f));
  // The trailing 、 lets the list run on into the catch-all example of kExamplesTail.
  return std::string(kExamplesHead) + join(products, "、") + "、\n" + std::string(kExamplesTail);
}

// Returns nothing without custom clusters, which leaves the placeholder's own line blank as the
// gap before noise. Otherwise each cluster gets a heading and a motive line shaped like the
// built-in ones.
std::string custom_block(const std::vector<const taxonomy::RuntimeCluster*>& custom) {
  if (custom.empty()) return "";
  std::string out(kCustomHeader);
  for (const auto* c : custom) {
    out += "\n  " + c->id + "  — " + c->label + "\n";
    std::string hint = utext::trim(c->hint);
    // The prompt tells the model to sort by motive, so a cluster with a blank hint gets one made
    // from its label.
    std::string motive = hint.empty() ? "用户想把这类图单独收进「" + c->label + "」" : hint;
    out += "                动机 = \"" + motive + "\"\n";
  }
  return out;
}

}  // namespace

std::string_view base_text() { return kBase; }

std::string drop_clusters(std::string_view text, const std::vector<std::string>& disabled_ids) {
  if (disabled_ids.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool prev_dropped = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    // `line` leaves out the newline for the tests in drops, while the copy up to `end` keeps it; a
    // last line without one is copied as it is.
    std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    prev_dropped = drops(line, prev_dropped, disabled_ids);
    if (!prev_dropped) out.append(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::vector<std::string> product_names(const config::Fingerprint& f) {
  std::vector<std::string> out;
  auto take = [&](const std::string& s) {
    std::string t = utext::trim(s);
    if (!t.empty()) out.push_back(std::move(t));
  };
  // The name comes first, then the aliases in their stored order; duplicates stay.
  take(f.name);
  for (const auto& a : f.aliases) take(a);
  return out;
}

std::vector<config::Fingerprint> used_fingerprints(bool enabled, const std::vector<config::Fingerprint>& all) {
  std::vector<config::Fingerprint> out;
  if (!enabled) return out;
  for (const auto& f : all)
    if (!utext::is_blank(f.name) || !f.aliases.empty() || !f.domains.empty()) out.push_back(f);
  return out;
}

std::string build_classify_system(const Inputs& in) {
  std::vector<std::string> disabled;
  // Points into in.clusters, so it is good only while `in` lives, which covers this call.
  std::vector<const taxonomy::RuntimeCluster*> custom;
  for (const auto& c : in.clusters) {
    if (c.builtin && !c.enabled) disabled.push_back(c.id);
    if (!c.builtin && c.enabled) custom.push_back(&c);
  }
  // Cutting comes before filling, so text from the user can't be taken for a cluster heading and
  // dropped.
  std::string text = drop_clusters(kBase, disabled);
  const auto used = used_fingerprints(in.fingerprints_enabled, in.fingerprints);
  replace_all(text, "{{PORTFOLIO_EXAMPLES}}", portfolio_examples(used));
  // With two built-ins off and three custom clusters on, this gives 9 - 2 + 3 = 10.
  replace_all(text, "{{CATEGORY_COUNT}}", std::to_string(kBuiltinCount - disabled.size() + custom.size()));
  // Filled in last, so a label or hint that looks like a placeholder stays as written.
  replace_all(text, "{{CUSTOM_CLUSTERS}}", custom_block(custom));
  return text;
}

std::string build_addendum_compat(bool fingerprints_enabled, const std::vector<config::Fingerprint>& fingerprints) {
  const auto used = used_fingerprints(fingerprints_enabled, fingerprints);
  if (used.empty()) return "";
  std::vector<std::string> domains, names;
  for (const auto& f : used) {
    domains.insert(domains.end(), f.domains.begin(), f.domains.end());
    auto n = product_names(f);
    names.insert(names.end(), n.begin(), n.end());
  }
  std::string out(kAddendumHead);
  // Domains and names are pooled over all used fingerprints into one line each, and a line with
  // nothing to list is left out.
  if (!domains.empty()) out += "- 域名/URL:" + join(domains, "、") + "\n";
  if (!names.empty()) out += "- 产品名/标题:" + join(names, "、") + "\n";
  out += kAddendumTail;
  return out;
}

std::string classify_system() {
  // One copy of the settings supplies both the switch and the list, so they can't come from
  // different moments.
  const auto cfg = config::cfg();
  return build_classify_system(Inputs{taxonomy::all_clusters(), cfg.fingerprints_enabled, cfg.fingerprints});
}

std::string classify_addendum_compat() {
  const auto cfg = config::cfg();
  return build_addendum_compat(cfg.fingerprints_enabled, cfg.fingerprints);
}

}  // namespace prompt
