// The blogger-daily window is the root view of its side window.
import { hosted } from "../shell/hosted";
import { BloggerDailyWindow } from "./BloggerDailyWindow";

hosted.BloggerDailyWindow = BloggerDailyWindow;
