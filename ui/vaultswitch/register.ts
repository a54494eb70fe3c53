// Puts the vault switcher into the settings dialog's vault row.
import { hosted } from "../shell/hosted";
import { VaultSwitcher } from "./VaultSwitcher";

hosted.settings.VaultSwitcher = VaultSwitcher;
