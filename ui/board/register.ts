// Hands the cluster board, the cluster review and the widgets' dismiss-batch
// button to the shell. The board and the review are fetched when the inbox
// opens them; the button is drawn on the home's cards.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";
import { DismissBatchButton } from "./DismissBatchButton";

hosted.ClusterBoard = lazyView(() => import("./ClusterBoard").then((m) => m.ClusterBoard));
hosted.ClusterReview = lazyView(() => import("./ClusterReview").then((m) => m.ClusterReview));
hosted.DismissBatchButton = DismissBatchButton;
