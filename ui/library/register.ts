// Hands the library view and the search palette to the shell; the today card
// is drawn through the desktop's card registry.
import { hosted } from "../shell/hosted";
import { SearchPalette } from "../search/SearchPalette";
import { LibraryView } from "./LibraryView";

hosted.LibraryView = LibraryView;
hosted.SearchPalette = SearchPalette;
