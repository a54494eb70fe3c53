// Fills the settings dialog's diagnostics slot. The onboarding wizard takes
// the check-item list straight from ./Diagnostics.
import { hosted } from "../shell/hosted";
import { Diagnostics } from "./Diagnostics";

hosted.settings.Diagnostics = Diagnostics;
