// The subscription page in the shell's slot; the desktop card is in the card registry.
import { hosted } from "../shell/hosted";
import { SubsPage } from "./SubsPage";

hosted.SubscriptionsPage = SubsPage;
