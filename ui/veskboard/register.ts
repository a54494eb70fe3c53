// The board manager window is the root view of its side window.
import { hosted } from "../shell/hosted";
import { VeskManagerWindow } from "./VeskManagerWindow";

hosted.VeskManagerWindow = VeskManagerWindow;
