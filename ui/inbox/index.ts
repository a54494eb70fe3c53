// Hands the inbox home to the shell.
import { hosted } from "../shell/hosted";
import { InboxHome } from "./InboxHome";

hosted.InboxHome = InboxHome;
