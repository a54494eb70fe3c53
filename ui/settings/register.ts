import { hosted } from "../shell/hosted";
import { SettingsDialog } from "./SettingsDialog";

hosted.SettingsDialog = SettingsDialog;
