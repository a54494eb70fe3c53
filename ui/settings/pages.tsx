// The seven pages of the settings dialog. Each edits the working copy only
// through `patch`; views of other subsystems appear only once they exist.
import { useState, type ChangeEvent, type ReactNode } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { AppConfig, DerivedPaths } from "../kit/commands";
import { Field, FolderRow, PathPicker, Section, TextInput } from "../kit/form";
import { isApplePlatform } from "../kit/keys";
import { revealInFolder } from "../kit/opener";
import { useToastStyle, type ToastKind, type ToastStyle } from "../kit/toast";
import { DesktopCardsPage } from "../desktop/DesktopCardsPage";
import { CardRegistry } from "../desktop/registry";
import { hosted } from "../shell/hosted";
import { VersionUpdater } from "../shell/VersionUpdater";
import {
  EMPTY_PROVIDER,
  TOPICS_SEPARATOR,
  appLines,
  osNamePreview,
  splitTopics,
  withFolder,
  type PageId,
} from "./model";

export interface PageProps {
  config: AppConfig;
  patch: (partial: Partial<AppConfig>) => void;
  dirty: boolean;
  paths: DerivedPaths | null;
  showToast: (message: string, kind: ToastKind) => void;
  onVaultSwitched: (vaultDir: string) => void;
}

// Names the system the page runs on.
const watchHint = () =>
  "这些文件夹里出现的新截图会被自动导入。各家网盘的同步目录也行 —— 它们在" +
  (isApplePlatform() ? " macOS " : "这台电脑") +
  "上最终都只是文件系统里的一个目录。";
const PICK_PROMPT = "选择要监听的截图文件夹";
const DATA_DIR_FALLBACK = "~/.veskshots";

function Pill({ on, onClick, children }: { on: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onClick}
      className={`rounded-full px-3 py-1 text-[12px] transition-colors ${
        on ? "bg-ink text-white" : "bg-pebble/40 text-ink-soft hover:bg-pebble/70"
      }`}
    >
      {children}
    </button>
  );
}

function Note({ lead, children }: { lead: string; children: ReactNode }) {
  return (
    <div className="rounded-xl bg-pebble/25 px-3 py-2 text-[11px] leading-relaxed text-ink-soft">
      <div className="font-medium text-ink">{lead}</div>
      {children}
    </div>
  );
}

function GeneralPage({ config, patch, showToast }: PageProps) {
  const [style, setStyle] = useToastStyle();
  const pick = (next: ToastStyle) => {
    setStyle(next);
    showToast("已移到「灵感」", "change");
  };
  const name = config.user_name ?? "";
  return (
    <>
      <Section title="OS 冠名" description="这套系统以你的名字命名。">
        <Field label="你的名字">
          <TextInput value={name} placeholder="你的名字" onChange={(e) => patch({ user_name: e.target.value })} />
        </Field>
        <div className="text-[11px] text-ink-soft" data-testid="os-name-preview">
          {osNamePreview(name)}
        </div>
      </Section>
      <Section
        title="提示样式(试用中)"
        description="操作后右上角弹出的小提示。两种都用一段时间再定;点一下马上生效,不用保存。"
      >
        <div className="flex gap-2">
          <Pill on={style === "ink"} onClick={() => pick("ink")}>
            墨色
          </Pill>
          <Pill on={style === "vivid"} onClick={() => pick("vivid")}>
            彩色
          </Pill>
        </div>
      </Section>
    </>
  );
}

function WatchFolders({ folders, patch }: { folders: string[]; patch: PageProps["patch"] }) {
  const add = () => {
    invoke("pick_folder", { prompt: PICK_PROMPT }).then(
      (picked) => {
        const next = withFolder(folders, picked);
        if (next) patch({ watch_folders: next });
      },
      (e) => console.error("[pick_folder]", errorText(e)),
    );
  };
  return (
    <Field label={"监听文件夹(" + folders.length + ")"} hint={watchHint()}>
      <div className="flex flex-col gap-1.5">
        {folders.map((path, i) => (
          <FolderRow key={i} path={path} onRemove={() => patch({ watch_folders: folders.filter((f) => f !== path) })} />
        ))}
        <button
          type="button"
          onClick={add}
          className="w-full rounded-xl border border-dashed border-pebble py-2 text-[12px] text-ink-soft hover:border-ink-muted hover:text-ink"
        >
          + 添加文件夹
        </button>
      </div>
    </Field>
  );
}

function SourcesPage({ config, patch, onVaultSwitched }: PageProps) {
  const { PhotosSource, VaultSwitcher } = hosted.settings;
  const dialect = config.vault_dialect ?? "obsidian";
  return (
    <>
      <Section title="截图从哪来" description="可以同时开多个来源,互不影响;某个来源读不到时其余照常工作。">
        {PhotosSource && (
          <PhotosSource
            enabled={config.photos_enabled ?? true}
            onChange={(enabled) => patch({ photos_enabled: enabled })}
          />
        )}
        <WatchFolders folders={config.watch_folders ?? []} patch={patch} />
      </Section>
      <Section
        title="消化好的东西去哪"
        description="产出是标准 Markdown,用 Obsidian 打开体验最好,但任何编辑器都能读。"
      >
        {VaultSwitcher && (
          <Field label="我的知识库">
            <VaultSwitcher vaultDir={config.vault_dir ?? ""} onSwitched={onVaultSwitched} />
          </Field>
        )}
        <Field
          label="笔记写成哪种 Markdown"
          hint="Obsidian 风格用 [[双链]] 和 ![[嵌图]],在 Obsidian 里体验最好但别的编辑器渲染不出来。通用风格用标准 Markdown,哪儿都能正确显示。"
        >
          <div className="flex gap-2">
            <Pill on={dialect === "obsidian"} onClick={() => patch({ vault_dialect: "obsidian" })}>
              Obsidian 风格
            </Pill>
            <Pill on={dialect === "plain"} onClick={() => patch({ vault_dialect: "plain" })}>
              通用 Markdown
            </Pill>
          </div>
        </Field>
      </Section>
    </>
  );
}

type TrimmedKey = "anytocopy_api_key" | "anytocopy_api_secret" | "veskchef_api_base" | "veskchef_api_token";

function AppsPage({ config, patch }: PageProps) {
  // The links file lives where this system syncs with the phone: iCloud on a Mac, a local folder elsewhere.
  const apple = isApplePlatform();
  const apiKey = config.anytocopy_api_key ?? "";
  const token = config.veskchef_api_token ?? "";
  // Keys, secrets and addresses never carry surrounding blanks.
  const trimmedInto = (key: TrimmedKey) => (e: ChangeEvent<HTMLInputElement>) =>
    patch({ [key]: e.target.value.trim() });
  return (
    <>
      <Section title="这台 VeskOS 上装了什么" description="卡片开关在「桌面卡片」页;这里管每个 app 自己的配置。">
        {appLines(CardRegistry()).map((line) => (
          <div key={line.appId} className="rounded-xl bg-pebble/25 px-3 py-2" data-testid={"app-" + line.appId}>
            <div className="flex items-baseline gap-2">
              <span className="text-[12.5px] text-ink">{line.name}</span>
              <span className="font-mono text-[10.5px] text-ink-muted">{line.appId}</span>
            </div>
            {line.note !== "" && <div className="mt-0.5 text-[10.5px] text-ink-muted">{line.note}</div>}
          </div>
        ))}
      </Section>
      <Section
        title="视频收件箱(可选)"
        description={
          apple
            ? "手机分享抖音链接到一个 iCloud 文件,Mac 上自动转成种子卡。用你自己的 anytocopy 账号。"
            : "手机分享抖音链接到一个同步文件,这台电脑上自动转成种子卡。用你自己的 anytocopy 账号。"
        }
      >
        <Field label="anytocopy API Key">
          <TextInput
            className="font-mono"
            value={apiKey}
            placeholder="登录 anytocopy 官网,在个人中心的「API 管理」里创建"
            onChange={trimmedInto("anytocopy_api_key")}
          />
        </Field>
        <Field label="anytocopy API Secret">
          <TextInput
            type="password"
            value={config.anytocopy_api_secret ?? ""}
            placeholder="Secret 只在创建时完整显示一次"
            onChange={trimmedInto("anytocopy_api_secret")}
          />
        </Field>
        {apiKey.trim() === "" && (
          <Note lead="这项要花钱,先看清楚再填。">
            anytocopy 的 API 只对它的<b className="font-semibold text-ink">专业版会员</b>
            开放(¥129/月起,按 API 用量另算),<b className="font-semibold text-ink">没有免费额度</b>
            {" —— 也就是说你无法先试一条再决定。 不填也完全不影响 VeskOS 的其他功能:这张卡默认就是关的。"}
          </Note>
        )}
        <Field
          label="链接收件箱文件"
          hint={
            apple
              ? "手机快捷指令往这个文件追加链接。放在 iCloud 里,手机写、Mac 读。"
              : "手机快捷指令往这个文件追加链接。放在手机和这台电脑都同步的文件夹里,手机写、这台电脑读。"
          }
        >
          <TextInput
            className="font-mono"
            value={config.video_links_file ?? ""}
            placeholder={apple ? "~/Library/Mobile Documents/com~apple~CloudDocs/VeskShots/links.txt" : "~/Documents/VeskShots/links.txt"}
            onChange={(e) => patch({ video_links_file: e.target.value })}
          />
        </Field>
      </Section>
      <Section
        title="Vesk厨(可选)"
        description="Vesk厨是一个 iOS 厨房助手 app。填好 Token 后它的卡片才有数据,不填就只显示静态文字。"
      >
        <Field label="API 根地址">
          <TextInput
            className="font-mono"
            value={config.veskchef_api_base ?? ""}
            placeholder="https://veskchef.veskos.app"
            onChange={trimmedInto("veskchef_api_base")}
          />
        </Field>
        <Field label="API Token">
          <TextInput
            type="password"
            value={token}
            placeholder="与Vesk厨 Vercel 环境变量 VESKOS_API_TOKEN 一致"
            onChange={trimmedInto("veskchef_api_token")}
          />
        </Field>
        {token.trim() === "" && (
          <Note lead="空着也没关系。">Vesk厨卡片默认是关的,这个 Token 只是它菜谱数据的来源。</Note>
        )}
      </Section>
    </>
  );
}

// Keeps the text as typed, so a separator typed at the end survives until the
// list is shown again; the stored list always follows the split rule.
function TopicsField({ topics, patch }: { topics: string[]; patch: PageProps["patch"] }) {
  const [text, setText] = useState(() => topics.join(TOPICS_SEPARATOR));
  return (
    <Field label="额外话题" hint="用、隔开。例:投研、知识库体系。留空也行 —— 那就只按指纹推荐。">
      <TextInput
        value={text}
        placeholder="投研、知识库体系"
        onChange={(e) => {
          setText(e.target.value);
          patch({ chat_topics: splitTopics(e.target.value) });
        }}
      />
    </Field>
  );
}

function TaxonomyPage({ config, patch }: PageProps) {
  const { TaxonomyEditor, FingerprintsEditor } = hosted.settings;
  const topics = config.chat_topics ?? [];
  return (
    <>
      {TaxonomyEditor && (
        <Section title="分类的名字" description="这几个簇是按「你为什么截这张图」分的。名字可以改成你自己的说法。">
          <TaxonomyEditor />
        </Section>
      )}
      {FingerprintsEditor && (
        <Section
          title="我的指纹"
          description="截图按「你为什么截它」分类。如果你自己在做产品,告诉系统它叫什么,自家产品的截图就能单独归档。"
        >
          <FingerprintsEditor
            enabled={config.fingerprints_enabled ?? false}
            fingerprints={config.fingerprints ?? []}
            onChange={patch}
          />
        </Section>
      )}
      <Section
        title="开聊话题"
        description="视频种子卡会推荐「拿这条视频去跟哪个项目聊」。上面的指纹(你做的产品)自动算在内,这里补你关心但不是产品的领域。"
      >
        <TopicsField topics={topics} patch={patch} />
        {topics.length === 0 && (
          <Note lead="为什么不直接写进指纹?">
            指纹是拿去认「哪些截图是你自家产品」的 —— 把「投研」写进指纹, 你的股票截图会被当成自家产品归错档。两个字段分开,各干各的。
          </Note>
        )}
      </Section>
    </>
  );
}

function EnginesPage({ config, patch, dirty }: PageProps) {
  const engines = hosted.settings.engines;
  if (!engines) return null;
  const { ProviderPicker, KeyList } = engines;
  const classify = config.classify_provider ?? EMPTY_PROVIDER;
  const research = config.research_provider ?? EMPTY_PROVIDER;
  return (
    <>
      <Section title="模型" description="每一步用哪家模型。选型依据见 docs/research-eval-results.md。">
        {/* Each picker puts its label in the 52 px column. */}
        <div className="grid grid-cols-[52px_1fr] items-start gap-x-2 gap-y-3">
          <ProviderPicker
            label="分类"
            value={classify}
            other={research}
            presets={engines.classifyPresets}
            onChange={(next) => patch({ classify_provider: next })}
          />
          <ProviderPicker
            label="研究"
            value={research}
            other={classify}
            presets={engines.researchPresets}
            onChange={(next) => patch({ research_provider: next })}
          />
        </div>
      </Section>
      <Section
        title="密钥(BYOK)"
        description="用你自己的 API key,只存在本机,成本透明,数据不经过任何中间服务器。同一家的 key 只填一次。"
      >
        <KeyList config={config} saved={!dirty} patch={patch} />
      </Section>
    </>
  );
}

function reveal(path: string) {
  revealInFolder(path).catch(() => {});
}

function AboutPage({ config, paths }: PageProps) {
  const { Diagnostics, ExportData } = hosted.settings;
  const dataDir = paths?.data_dir ?? DATA_DIR_FALLBACK;
  const openData = () => {
    if (paths) reveal(paths.data_dir);
  };
  return (
    <>
      {Diagnostics && (
        <Section
          title="链路诊断"
          description="每一项都实际做了一次(真取图、真写文件),不是看配置填没填。用不了的时候先看这里。"
        >
          <Diagnostics />
        </Section>
      )}
      <Section title="关于" description="VeskOS · 个人 AI 操作系统 · apps + widgets">
        <Field label="版本">
          <VersionUpdater />
        </Field>
        <Field label="配置文件">
          <PathPicker path={dataDir + "/config.json"} label="打开目录" onPick={openData} disabled={!paths} />
        </Field>
        <Field label="知识库">
          <PathPicker path={config.vault_dir ?? ""} label="打开目录" onPick={() => config.vault_dir && reveal(config.vault_dir)} />
        </Field>
        {ExportData && (
          <Field
            label="把我的数据导出来"
            hint="导出 VeskOS 存在私有目录里的东西(设置 / 分类结果 / 处理记录 / 纠正日志)。API key 等机密会被移除,可以放心发给别人求助。你的笔记和截图不在里面 —— 它们本来就在你自己的目录下。"
          >
            <ExportData />
          </Field>
        )}
        <Field
          label="桌面卡片状态"
          hint="删掉这个文件会把桌面恢复成全部默认值 —— 它是可安全丢失的用户态,不是配置。"
        >
          <PathPicker path={dataDir + "/desktop.json"} label="打开目录" onPick={openData} disabled={!paths} />
        </Field>
      </Section>
    </>
  );
}

export const PAGE_VIEWS: Record<PageId, (p: PageProps) => ReactNode> = {
  general: GeneralPage,
  sources: SourcesPage,
  desktop: () => <DesktopCardsPage />,
  apps: AppsPage,
  taxonomy: TaxonomyPage,
  engines: EnginesPage,
  about: AboutPage,
};
