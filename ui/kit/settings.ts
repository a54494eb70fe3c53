import { errorText, invoke } from "./bridge";
import type { AppConfig } from "./commands";
import { emitPageEvent } from "./events";

/**
 * Saves the whole settings record, then reads it back: the store rebuilds
 * `sources` from the folder list on save, and a view that kept its own copy
 * would send the old `sources` with its next save. Resolves with the record
 * as stored (or, when only the read-back fails, the record that was sent);
 * rejects with the save's error text. Views that show a setting (the name
 * on the home, say) hear of the stored record at once through
 * `veskos:config-saved`.
 */
export async function saveAppConfig(config: AppConfig): Promise<AppConfig> {
  await invoke("save_app_config", { config });
  let stored = config;
  try {
    stored = await invoke("get_app_config");
  } catch (e) {
    console.error("[get_app_config]", errorText(e));
  }
  emitPageEvent("veskos:config-saved", stored);
  return stored;
}
