// Hands the library view and the search palette to the shell, each fetched
// when it first opens; the today card is drawn through the desktop's card registry.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.LibraryView = lazyView(() => import("./LibraryView").then((m) => m.LibraryView));
hosted.SearchPalette = lazyView(() => import("../search/SearchPalette").then((m) => m.SearchPalette));
