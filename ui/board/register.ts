// Hands the cluster board, the cluster review and the widgets' dismiss-batch button to the shell.
import { hosted } from "../shell/hosted";
import { ClusterBoard } from "./ClusterBoard";
import { ClusterReview } from "./ClusterReview";
import { DismissBatchButton } from "./DismissBatchButton";

hosted.ClusterBoard = ClusterBoard;
hosted.ClusterReview = ClusterReview;
hosted.DismissBatchButton = DismissBatchButton;
