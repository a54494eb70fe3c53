// Hands the harvest canvas to the inbox home.
import { hosted } from "../shell/hosted";
import { HarvestCanvas } from "./HarvestCanvas";

hosted.HarvestCanvas = HarvestCanvas;
