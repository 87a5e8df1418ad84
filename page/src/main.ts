import "./styles/theme.css";
import "./styles/auth.css";
import "./styles/dialog.css";
import { start } from "./core/startup";

start();
