// Hands the research views and the shared automatic-research status to the shell.
import { hosted } from "../shell/hosted";
import { Lightbox } from "./Lightbox";
import { ResearchDocView } from "./ResearchDocView";
import { autoResearchStore } from "./signals";
import { TodoDetailDialog } from "./TodoDetailDialog";

hosted.Lightbox = Lightbox;
hosted.TodoDetailDialog = TodoDetailDialog;
hosted.ResearchDocView = ResearchDocView;
hosted.autoResearch = autoResearchStore;
