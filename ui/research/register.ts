// Hands the research views and the shared automatic-research status to the
// shell. The views (and the Markdown renderer they draw with) are fetched
// when one first opens; the status is read by the home's cards.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";
import { autoResearchStore } from "./signals";

hosted.Lightbox = lazyView(() => import("./Lightbox").then((m) => m.Lightbox));
hosted.TodoDetailDialog = lazyView(() => import("./TodoDetailDialog").then((m) => m.TodoDetailDialog));
hosted.ResearchDocView = lazyView(() => import("./ResearchDocView").then((m) => m.ResearchDocView));
hosted.autoResearch = autoResearchStore;
